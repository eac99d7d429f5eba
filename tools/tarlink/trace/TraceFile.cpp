#include "TraceFile.h"

#include "../Say.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanet {

namespace {

// Held lines go out at the end of the event loop's pass, or once this much waits.
constexpr qsizetype kWriteOutAt = 64 * 1024;
// How often a FIFO without a reader is tried again: the system tells a writer nothing when a
// reader comes, and a reader that opens the FIFO waits for us (a "cat" of it blocks meanwhile).
constexpr int kLookForReaderMs = 200;

// Non-blocking, so that a FIFO without a reader fails at once (ENXIO) and a full one makes a
// write return EAGAIN; O_NOFOLLOW, so that a link in the last component is refused (ELOOP);
// O_NOCTTY, so that a terminal given as the trace never becomes the server's own.
int openForTrace(const QByteArray& path)
{
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0666);
}

bool isFifo(const QByteArray& path)
{
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISFIFO(status.st_mode);
}

bool isSymbolicLink(const QByteArray& path)
{
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

} // namespace

TraceFile::TraceFile(const QString& path, qint64 maxBytes)
    : m_path(path)
    , m_maxBytes(maxBytes)
{
    m_lookForReader.setInterval(kLookForReaderMs);
    connect(&m_lookForReader, &QTimer::timeout, this, &TraceFile::lookForReader);
}

TraceFile::~TraceFile()
{
    close();
}

bool TraceFile::open(QString* error)
{
    close();
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = openForTrace(name);
    if (fd >= 0)
        return adopt(fd, error);
    const int code = errno;
    if (code == ENXIO && isFifo(name)) {
        m_rotates = false;
        m_waitingForReader = true;
        m_lookForReader.start();
        sayWarning(QStringLiteral("trace: nobody reads the FIFO %1 yet: the trace goes to it once a reader opens it "
                                  "(up to %2 KiB of it wait meanwhile), and serving goes on")
                       .arg(m_path)
                       .arg(kHeldBytes / 1024));
        return true;
    }
    *error = openFailure(code);
    return false;
}

bool TraceFile::adopt(int fd, QString* error)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        *error = failure("cannot examine", errno);
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_rotates = S_ISREG(status.st_mode);
    m_size = m_rotates ? qint64(status.st_size) + m_held.size() : 0;
    if (!m_rotates) {
        m_writable = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
        m_writable->setEnabled(false);
        connect(m_writable, &QSocketNotifier::activated, this, &TraceFile::onWritable);
    }
    return true;
}

bool TraceFile::append(const QByteArray& lines, QString* error)
{
    if (m_fd < 0 && !m_waitingForReader) {
        *error = QStringLiteral("%1: not open").arg(m_path);
        return false;
    }
    if (m_rotates) {
        if (m_size > 0 && m_size + lines.size() > m_maxBytes) {
            if (!rotate(error))
                return false;
            if (m_beginning) {
                const QByteArray beginning = m_beginning();
                m_held += beginning;
                m_size += beginning.size();
            }
        }
    } else if (m_losing || (!m_held.isEmpty() && m_held.size() + lines.size() > kHeldBytes)) {
        if (!m_losing) {
            m_lossReason = m_waitingForReader ? QStringLiteral("nobody read %1 yet").arg(m_path)
                                              : QStringLiteral("the reader of %1 is slow").arg(m_path);
            sayWarning(m_waitingForReader
                           ? QStringLiteral("trace: nobody reads the FIFO %1 yet and %2 KiB wait: lines are dropped "
                                            "until a reader comes")
                                 .arg(m_path)
                                 .arg(m_held.size() / 1024)
                           : QStringLiteral("trace: the reader of %1 is slow: lines are dropped until it catches up")
                                 .arg(m_path));
        }
        m_losing = true;
        m_dropped += lines.size();
        return true;
    }
    m_held += lines;
    m_size += lines.size();
    return m_held.size() < kWriteOutAt || flush(error);
}

bool TraceFile::flush(QString* error)
{
    if (m_fd < 0)
        return true; // closed, or no reader yet: what is held waits for it
    while (!m_held.isEmpty()) {
        const ssize_t written = ::write(m_fd, m_held.constData(), size_t(m_held.size()));
        if (written > 0) {
            m_held.remove(0, qsizetype(written));
            continue;
        }
        const int code = errno;
        if (written < 0 && code == EINTR)
            continue;
        if (written == 0 || code == EAGAIN || code == EWOULDBLOCK)
            break; // the reader has not taken what it was given: the rest goes when it does
        *error = code == EPIPE ? QStringLiteral("the reader of %1 went away").arg(m_path)
                               : failure("cannot write", code);
        close();
        return false;
    }
    if (m_writable)
        m_writable->setEnabled(!m_held.isEmpty());
    endLossIfCaughtUp();
    return true;
}

void TraceFile::close()
{
    m_lookForReader.stop();
    m_waitingForReader = false;
    if (m_writable) {
        // close() may run inside the notifier's own signal (a write that failed there).
        m_writable->setEnabled(false);
        m_writable->deleteLater();
        m_writable = nullptr;
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void TraceFile::finish()
{
    QString error;
    if (!flush(&error)) {
        sayError(QStringLiteral("trace stopped: %1").arg(error));
        return;
    }
    const qint64 lost = m_dropped + m_held.size();
    if (lost > 0)
        sayWarning(QStringLiteral("trace dropped %1 bytes at the end: %2")
                       .arg(lost)
                       .arg(m_waitingForReader ? QStringLiteral("nobody read %1").arg(m_path)
                                               : QStringLiteral("the reader of %1 is slow").arg(m_path)));
    m_dropped = 0;
    m_losing = false;
    m_held.clear();
}

bool TraceFile::rotate(QString* error)
{
    if (!flush(error))
        return false;
    // Only the file being written is renamed: a link, or another file, that has taken its name
    // since it was opened stays as it is, and the trace ends.
    const QByteArray current = QFile::encodeName(m_path);
    struct stat held {};
    struct stat named {};
    if (::fstat(m_fd, &held) != 0 || ::lstat(current.constData(), &named) != 0 || held.st_dev != named.st_dev
        || held.st_ino != named.st_ino) {
        *error = S_ISLNK(named.st_mode) ? QStringLiteral("%1 is a symbolic link: not followed").arg(m_path)
                                        : QStringLiteral("%1 is no longer the trace file: not renamed").arg(m_path);
        close();
        return false;
    }
    close();
    if (std::rename(current.constData(), (current + ".1").constData()) != 0) {
        *error = failure("cannot rename", errno);
        return false;
    }
    const int fd = openForTrace(current);
    if (fd < 0) {
        *error = openFailure(errno);
        return false;
    }
    return adopt(fd, error);
}

void TraceFile::lookForReader()
{
    const QByteArray name = QFile::encodeName(m_path);
    const int fd = openForTrace(name);
    if (fd < 0) {
        const int code = errno;
        if (code != ENXIO || !isFifo(name))
            fail(openFailure(code));
        return; // nobody yet
    }
    m_lookForReader.stop();
    m_waitingForReader = false;
    QString error;
    if (!adopt(fd, &error)) {
        fail(error);
        return;
    }
    say(QStringLiteral("trace: a reader opened %1; the trace goes to it").arg(m_path));
    if (!flush(&error))
        fail(error);
}

void TraceFile::onWritable()
{
    QString error;
    if (!flush(&error))
        fail(error);
}

void TraceFile::fail(const QString& reason)
{
    close();
    emit failed(reason);
}

void TraceFile::endLossIfCaughtUp()
{
    if (!m_losing || m_fd < 0 || m_held.size() > kHeldBytes / 2)
        return;
    sayWarning(QStringLiteral("trace dropped %1 bytes: %2").arg(m_dropped).arg(m_lossReason));
    m_losing = false;
    m_dropped = 0;
}

QString TraceFile::openFailure(int code) const
{
    if (code == ELOOP && isSymbolicLink(QFile::encodeName(m_path)))
        return QStringLiteral("%1 is a symbolic link: not followed").arg(m_path);
    return failure("cannot open", code);
}

QString TraceFile::failure(const char* what, int code) const
{
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1StringView(what), m_path, QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace corvanet
