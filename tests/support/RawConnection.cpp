/*
 * Connects a non-blocking loopback TCP socket and records how it ended in m_ending. The ending is
 * Closed when recv returns 0; otherwise endWith() maps an errno to Refused, Reset or Failed.
 * send(), sendUntilStalled() and receive() loop only while isOpen(), so they stop once any ending
 * is recorded. m_received keeps growing over calls to receive().
 */
#include "support/RawConnection.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

RawConnection::RawConnection(quint16 port, const char* sourceAddress, int timeoutMs)
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
{
    if (m_fd < 0) {
        endWith(errno);
        return;
    }
    if (sourceAddress) {
        sockaddr_in source {};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, sourceAddress, &source.sin_addr);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            endWith(errno);
            return;
        }
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting over loopback may succeed at once.
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return;
    if (errno != EINPROGRESS) {
        endWith(errno);
        return;
    }
    pollfd waiting {m_fd, POLLOUT, 0};
    // A timeout or a poll error both end as Failed, with a text of their own instead of an errno.
    if (::poll(&waiting, 1, timeoutMs) != 1) {
        m_ending = Ending::Failed;
        m_errorText = QStringLiteral("not connected within %1 ms").arg(timeoutMs);
        return;
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0)
        endWith(error);
}

RawConnection::~RawConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// EPIPE counts as a reset, since writing to a connection the peer reset gives it.
void RawConnection::endWith(int error)
{
    switch (error) {
    case ECONNREFUSED: m_ending = Ending::Refused; break;
    case ECONNRESET:
    case EPIPE: m_ending = Ending::Reset; break;
    default: m_ending = Ending::Failed; break;
    }
    m_errorText = QString::fromLocal8Bit(std::strerror(error));
}

bool RawConnection::send(const QByteArray& bytes)
{
    qsizetype sent = 0;
    QDeadlineTimer deadline(5000);
    while (isOpen() && sent < bytes.size()) {
        // MSG_NOSIGNAL makes a reset peer give EPIPE instead of a SIGPIPE that would end the test
        // program.
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        // The 5 s bound covers the whole send, not each wait.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !deadline.hasExpired()) {
            pollfd writable {m_fd, POLLOUT, 0};
            ::poll(&writable, 1, int(deadline.remainingTime()));
            continue;
        }
        // Past the deadline, EAGAIN lands here too and ends the connection as Failed; a zero
        // return is recorded as EPIPE.
        endWith(n < 0 ? errno : EPIPE);
    }
    return sent == bytes.size();
}

qsizetype RawConnection::sendUntilStalled(const QByteArray& bytes, int stallMs)
{
    qsizetype sent = 0;
    while (isOpen() && sent < bytes.size()) {
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            endWith(errno);
            break;
        }
        pollfd writable {m_fd, POLLOUT, 0};
        // No room within stallMs counts as a stall; the connection stays open.
        if (::poll(&writable, 1, stallMs) != 1)
            break; // stalled
    }
    return sent;
}

QByteArray RawConnection::receive(qsizetype count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Returns at once when m_received already holds count bytes.
    while (isOpen() && m_received.size() < count) {
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_received.append(chunk, n);
            continue;
        }
        if (n == 0) {
            m_ending = Ending::Closed;
            break;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            endWith(errno);
            break;
        }
        if (deadline.hasExpired())
            break;
        pollfd readable {m_fd, POLLIN, 0};
        ::poll(&readable, 1, int(deadline.remainingTime()));
    }
    return m_received;
}

void RawConnection::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void RawConnection::reset()
{
    if (m_fd < 0)
        return;
    // Zero linger makes close() send a reset instead of an orderly close.
    const struct linger now {1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close();
}

const char* RawConnection::describe(Ending ending)
{
    switch (ending) {
    case Ending::None: return "still open";
    case Ending::Refused: return "refused";
    case Ending::Closed: return "closed in order";
    case Ending::Reset: return "reset";
    case Ending::Failed: return "failed";
    }
    // Reached only for a value outside the enum.
    return "?";
}

} // namespace testsupport
