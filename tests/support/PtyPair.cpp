/*
 * Opens a pseudo-terminal in raw mode, making the master non-blocking and keeping the slave open.
 * writeToPort() and the read methods act only on the master. hangUp() closes the master, so the
 * code under test sees the tty hang up.
 */
#include "support/PtyPair.h"

#include "support/Wait.h"

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

PtyPair::PtyPair()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    struct termios raw {};
    cfmakeraw(&raw);
    // On failure both descriptors stay -1, so isValid() is false and slavePath() is empty.
    if (openpty(&master, &slave, name, &raw, nullptr) != 0)
        return;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Neither end may leak into a program the test starts: a child holding the master would keep
    // the pty from hanging up when the test closes it.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_slaveKeepOpen = slave;
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    if (m_slaveKeepOpen >= 0)
        ::close(m_slaveKeepOpen);
    if (m_master >= 0)
        ::close(m_master);
}

void PtyPair::writeToPort(const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(m_master, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The master's buffer is full; wait 1 ms and retry. Any other error or a zero return
            // ends the write silently.
            settle(1);
        } else {
            return;
        }
    }
}

void PtyPair::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    // Set to -1 so that the destructor does not close it again.
    m_master = -1;
}

QByteArray PtyPair::readFromPort(int atLeast, int timeoutMs)
{
    QByteArray out;
    // Each pass adds what is available, so the result may hold more than atLeast bytes, or fewer
    // if the bound passes.
    waitUntil([&] { return (out += readAvailable()).size() >= atLeast; }, timeoutMs);
    return out;
}

QByteArray PtyPair::readAvailable()
{
    QByteArray out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(m_master, buf, sizeof buf);
        // Stops on no data (EAGAIN) and on any error.
        if (n <= 0)
            break;
        out.append(buf, n);
    }
    return out;
}

} // namespace testsupport
