#pragma once

#include "LocalPty.h"
#include "PtyLineSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <string_view>

class QSocketNotifier;

namespace corvanet {

// One remote port made local, whatever format reaches its server: a pty in raw mode whose
// master this side pumps, the symlink a program opens it by, and the bounds of both directions.
// - From the program: what it writes is handed to programWrote(); a change of its termios is
//   handed to settingsChanged() first, so the remote takes it before the bytes written after
//   it. The pty is read only while the owner allows it (setReading), so a program's writes
//   block as on a slow tty while the way to the server is full or paused.
// - To the program: deliver() queues what the server sent and writes it as the pty takes it;
//   above AttachLimits::kHeldHighMark held, holdChanged(true) asks the owner to stop the
//   server sending, and below kHeldLowMark holdChanged(false) lets it go on.
class AttachedPty : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(const PtyLineSettings&)> settingsChanged;
        std::function<void(std::string_view data)> programWrote;
        std::function<void(bool held)> holdChanged;
    };

    AttachedPty(const QString& link, Handlers handlers, QObject* parent = nullptr);
    ~AttachedPty() override;

    // Creates the pty (not yet read); false with the reason in *error.
    bool open(QString* error);
    // Makes the link point at the pty; false with the reason in *error.
    bool createLink(QString* error);
    // Removes the link and closes the pty.
    void release();
    // The remote device is gone (or bytes in flight were lost with the connection): the link is
    // removed and the pty closed, so the program's reads and writes fail as on an unplugged local
    // adapter, and opening the link fails (no such file) until reopen(): a freed pty number may
    // go to another program's terminal at once, and the link must never lead there.
    void hangUp();
    bool hungUp() const { return m_hungUp; }
    // The remote device is back: a new pty behind the same link. False with the reason in *error.
    bool reopen(QString* error);

    // Whether the program's writes are read now.
    void setReading(bool reading);
    // Data from the server for the program.
    void deliver(const char* data, qsizetype size);
    // True while the server was asked to stop sending (the program holds too much unread).
    bool holding() const { return m_holding; }

    const PtyLineSettings& applied() const { return m_applied; }
    const QString& link() const { return m_link; }
    const QString& slavePath() const { return m_pty.slavePath; }

private:
    void removeLink();
    void readFromProgram();
    void writeToProgram();

    QString m_link;
    Handlers m_handlers;
    LocalPty m_pty;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    QByteArray m_toProgram;
    PtyLineSettings m_applied;
    bool m_linkCreated = false;
    bool m_holding = false;
    bool m_released = false;
    bool m_hungUp = false;
};

} // namespace corvanet
