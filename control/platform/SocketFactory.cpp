/*
 * Gives the base Socket refusing defaults for TLS options and for handing off a connection
 * request, both of which TcpSocket overrides, and makes TcpSocket the factory's default Socket.
 */
#include "platform/Socket.h"
#include "platform/TcpSocket.h"
#include "corvanet/PlatformError.h"

namespace corvanet {

void Socket::setTransportOptions(const TransportOptions& options)
{
    // Options without TLS are accepted but not stored here.
    if (options.tls)
        throw PlatformError("this socket carries plain TCP only, not TLS");
}

std::unique_ptr<Socket> Socket::takeRequest(qintptr)
{
    throw PlatformError("this socket serves one connection at a time");
}

template <>
std::unique_ptr<Socket> ComponentFactory<Socket>::makeDefault()
{
    return std::make_unique<TcpSocket>();
}

} // namespace corvanet
