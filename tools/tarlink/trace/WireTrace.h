#pragma once

#include "TraceFile.h"
#include "serving/ServerActivity.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>

namespace corvanet {

// serve --trace / --trace-dir: every byte each way and every change of the ports open for a
// client, written as the lines of TraceFormat.h to one file, or to one file per COM number
// (COMn.trace in a folder). The bytes are appended to buffered files as they come and handed to
// the system at the end of the event loop's pass, so "tail -f" follows and a crash loses little,
// without a write per byte. Nothing waits for the trace (see TraceFile.h): a slow reader of a
// FIFO loses lines, not service. A failure to write, or a reader that goes away, stops the
// trace, said once on stderr; serving goes on. No trace file is reached through a symbolic
// link.
class WireTrace : public QObject, public PortTraceSink {
    Q_OBJECT
public:
    struct Target {
        QString file;   // one file for every COM, or
        QString folder; // one file per COM in this folder (made when missing)
        qint64 maxBytesPerFile = 0;
    };

    explicit WireTrace(const Target& target);
    // Stops receiving (the sink is cleared) and writes out what is buffered.
    ~WireTrace() override;

    // Opens the file (or makes sure the folder is there to write in, with no COMn.trace in it
    // that is a symbolic link) and starts receiving; false with the reason in *error when it
    // cannot.
    bool start(QString* error);
    // Where the trace goes, for the operator.
    QString describe() const;

    void bytes(int com, Direction direction, const QByteArray& data) override;
    void change(int com, const QString& what) override;

private:
    void write(int com, const QByteArray& lines);
    // A line for each held COM (only `com` when not 0) with what is in force on it: settings,
    // lines, holder. A file begun by a rotation starts with them.
    QByteArray stateLines(int com) const;
    // The file of COM `com`, opened on its first line; nullptr (reason in *error) when it cannot be.
    TraceFile* fileOf(int com, QString* error);
    void flush();
    void stop(const QString& reason);

    Target m_target;
    std::unique_ptr<TraceFile> m_single;
    std::map<int, std::unique_ptr<TraceFile>> m_perCom;
    QTimer m_flushSoon;
    bool m_receiving = false;
    QByteArray m_time; // of the lines being written
};

} // namespace corvanet
