#include "platform/PeerGone.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace corvanet {

bool PeerHasGone(qintptr descriptor)
{
    if (descriptor < 0)
        return false;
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

} // namespace corvanet
