#include "platform/PeerGone.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace corvanet {

bool PeerHasGone(qintptr descriptor)
{
    if (descriptor < 0)
        return false;
    // The peer's close (read side hung up) or reset, however many unread bytes stand before it.
    pollfd polled {int(descriptor), POLLRDHUP, 0};
    if (::poll(&polled, 1, 0) == 1 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        return true;
    int pendingError = 0;
    socklen_t length = sizeof pendingError;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_ERROR, &pendingError, &length) == 0 && pendingError != 0)
        return true; // reset, or its keepalive gave up
    tcp_info info {};
    length = sizeof info;
    if (::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return false;
    // CLOSE_WAIT: the peer's FIN came; CLOSE: the connection ended altogether.
    return info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_CLOSE;
}

qint64 SystemUnreadBytes(qintptr descriptor)
{
    int count = 0;
    return descriptor >= 0 && ::ioctl(int(descriptor), SIOCINQ, &count) == 0 ? count : 0;
}

qint64 SystemUnacknowledgedBytes(qintptr descriptor)
{
    int count = 0;
    return descriptor >= 0 && ::ioctl(int(descriptor), SIOCOUTQ, &count) == 0 ? count : 0;
}

} // namespace corvanet
