#include "ListenerSetup.h"

#include "ServeOptions.h"
#include "platform/Socket.h"

namespace corvanet {

void ConfigureListener(Socket& socket, const ServeOptions& options)
{
    socket.setKeepAlive(options.keepAliveSeconds);
    socket.setAllowedPeers(options.allowedPeers);
    socket.setListenWhileConnected(options.takeover);
    socket.setBindAddress(options.bindAddress);
    socket.setTransportOptions(options.transport); // TLS on every listener when configured
}

} // namespace corvanet
