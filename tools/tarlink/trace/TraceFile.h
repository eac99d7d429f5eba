#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QSocketNotifier;

namespace corvanet {

// Where the lines of a trace go: a file of bounded size, a device, or a FIFO that a person or a
// program reads. Nothing here waits for the system or for a reader: serving never stops for
// the trace. Runs on the event loop's thread.
//
// The path is opened non-blocking for appending, without following a symbolic link in its last
// component: a link put where the trace goes would make it write (or rotate) another file.
// Lines are held in memory and handed to the system by flush(), or at once when 64 KiB wait.
//
// A regular file rotates: when an append would take it past its bound, the file is renamed
// FILE.1 (replacing the one before) and a new FILE begins, so at most the bound twice is kept,
// and a file passes its bound only by a group of lines larger than the bound itself. A new file
// begins with the lines setBeginning() gives (what is in force at that moment), so that a kept
// file reads alone. A rotation
// that finds another file or a link at the path renames nothing and ends the trace.
//
// A device or a FIFO is written as fast as its reader takes the lines, without a bound on its
// size. What the reader has not taken yet is held, up to kHeldBytes; past it whole groups of
// lines are dropped (a line is never cut) until the reader has brought what is held down to
// half of that. The start of such a loss and, at its end, the number of bytes dropped are said
// on stderr. A FIFO that nobody reads yet is opened once a reader comes (looked for a few times
// a second); what is traced meanwhile is held the same way. A reader that goes away ends the
// trace: failed().
class TraceFile : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kHeldBytes = 1024 * 1024;

    TraceFile(const QString& path, qint64 maxBytes);
    ~TraceFile() override;

    // Opens the file for appending (an existing trace goes on); true as well for a FIFO that
    // nobody reads yet. False with the reason in *error.
    bool open(QString* error);
    // The lines a file begun by a rotation starts with; asked for at each rotation.
    void setBeginning(std::function<QByteArray()> lines) { m_beginning = std::move(lines); }
    // Adds a group of lines. False with the reason in *error when writing or rotating failed;
    // then the file is closed.
    bool append(const QByteArray& lines, QString* error);
    // Hands what is held to the system, as much as it takes without waiting; the rest goes
    // when the reader takes more. False with the reason in *error when the trace cannot go on;
    // then the file is closed.
    bool flush(QString* error);
    // Closes without reporting (after a failure, or at the end).
    void close();
    // The end of tracing: writes out what it can without waiting, and says how many bytes were
    // lost when any were since it last said so.
    void finish();

    QString path() const { return m_path; }
    // False for a device or a FIFO, known once open.
    bool rotates() const { return m_rotates; }

signals:
    // Writing held lines out later failed (the reader went away, a write failed, the path
    // cannot be opened once a reader came); the file is closed.
    void failed(const QString& reason);

private:
    // Takes the open descriptor for the trace; false (descriptor closed) when it cannot.
    bool adopt(int fd, QString* error);
    bool rotate(QString* error);
    void lookForReader();
    void onWritable();
    void fail(const QString& reason);
    // The loss of lines ends (said with its count) once the reader has caught up.
    void endLossIfCaughtUp();
    QString openFailure(int code) const;
    QString failure(const char* what, int code) const;

    QString m_path;
    qint64 m_maxBytes;
    int m_fd = -1;
    qint64 m_size = 0;        // of the current file, with what is held for it
    bool m_rotates = false;
    QByteArray m_held;        // lines not handed to the system yet
    QSocketNotifier* m_writable = nullptr; // while a device or a FIFO holds up what is held
    QTimer m_lookForReader;   // while a FIFO has no reader
    bool m_waitingForReader = false;
    bool m_losing = false;    // lines are being dropped: the reader fell behind
    qint64 m_dropped = 0;     // bytes dropped since the loss was last said
    QString m_lossReason;     // why, for the operator
    std::function<QByteArray()> m_beginning;
};

} // namespace corvanet
