#include "AttachedPty.h"

#include "AttachOptions.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace corvanet {

AttachedPty::AttachedPty(const QString& link, Handlers handlers, QObject* parent)
    : QObject(parent)
    , m_link(link)
    , m_handlers(std::move(handlers))
{
}

AttachedPty::~AttachedPty()
{
    release();
}

bool AttachedPty::open(QString* error)
{
    termios attributes {};
    if (!m_pty.open(&attributes, error))
        return false;
    m_applied = PtyLineSettings::of(attributes);
    m_readable = new QSocketNotifier(m_pty.master, QSocketNotifier::Read, this);
    m_readable->setEnabled(false); // from when the remote port is ready
    m_writable = new QSocketNotifier(m_pty.master, QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_readable, &QSocketNotifier::activated, this, &AttachedPty::readFromProgram);
    connect(m_writable, &QSocketNotifier::activated, this, &AttachedPty::writeToProgram);
    return true;
}

bool AttachedPty::createLink(QString* error)
{
    if (!CreatePtyLink(m_link, m_pty.slavePath, error))
        return false;
    m_linkCreated = true;
    return true;
}

void AttachedPty::removeLink()
{
    if (m_linkCreated)
        ::unlink(QFile::encodeName(m_link).constData());
    m_linkCreated = false;
}

void AttachedPty::release()
{
    removeLink();
    delete m_readable;
    delete m_writable;
    m_readable = m_writable = nullptr;
    m_pty.close();
    m_released = true;
}

void AttachedPty::hangUp()
{
    if (m_hungUp || m_released)
        return;
    m_hungUp = true;
    // The link goes first: once the pty is closed the kernel hands its number to the next pty
    // anyone opens, and a program that reopens the link must not reach a stranger's terminal.
    removeLink();
    delete m_readable;
    delete m_writable;
    m_readable = m_writable = nullptr;
    m_toProgram.clear();
    // Closing the master and our own hold on the slave hangs the pty up for the program.
    m_pty.close();
    if (m_holding) {
        m_holding = false;
        if (m_handlers.holdChanged)
            m_handlers.holdChanged(false);
    }
}

bool AttachedPty::reopen(QString* error)
{
    if (!m_hungUp)
        return true;
    if (!open(error))
        return false;
    m_hungUp = false;
    // The link, removed at the hang-up, is made again for the new pty.
    return createLink(error);
}

void AttachedPty::setReading(bool reading)
{
    if (m_readable)
        m_readable->setEnabled(reading && m_linkCreated);
}

void AttachedPty::readFromProgram()
{
    // In packet mode every read starts with a status byte: 0 for data, else flags such as
    // TIOCPKT_IOCTL (the program changed its termios).
    char buffer[64 * 1024 + 1];
    const ssize_t n = ::read(m_pty.master, buffer, sizeof buffer);
    if (n <= 0)
        return; // EAGAIN; EIO cannot last while the slave is held open here
    const QPointer<AttachedPty> alive(this);
    // Settings first, so the remote takes them before the bytes written after the change. A
    // program that clears EXTPROC is still followed: they are compared before each write.
    termios attributes {};
    if (::tcgetattr(m_pty.slave, &attributes) == 0) {
        const PtyLineSettings now = PtyLineSettings::of(attributes);
        if (!(now == m_applied)) {
            m_applied = now;
            if (m_handlers.settingsChanged)
                m_handlers.settingsChanged(now);
            if (!alive || m_released)
                return;
        }
    }
    if (buffer[0] == TIOCPKT_DATA && n > 1 && m_handlers.programWrote)
        m_handlers.programWrote(std::string_view(buffer + 1, size_t(n - 1)));
}

void AttachedPty::deliver(const char* data, qsizetype size)
{
    m_toProgram.append(data, size);
    if (!m_holding && m_toProgram.size() > AttachLimits::kHeldHighMark) {
        m_holding = true;
        if (m_handlers.holdChanged)
            m_handlers.holdChanged(true);
    }
    writeToProgram();
}

void AttachedPty::writeToProgram()
{
    if (m_pty.master < 0)
        return;
    while (!m_toProgram.isEmpty()) {
        const ssize_t n = ::write(m_pty.master, m_toProgram.constData(), size_t(m_toProgram.size()));
        if (n <= 0)
            break; // the pty is full: go on when it has room
        m_toProgram.remove(0, qsizetype(n));
    }
    if (m_writable)
        m_writable->setEnabled(!m_toProgram.isEmpty());
    if (m_holding && m_toProgram.size() < AttachLimits::kHeldLowMark) {
        m_holding = false;
        if (m_handlers.holdChanged)
            m_handlers.holdChanged(false);
    }
}

} // namespace corvanet
