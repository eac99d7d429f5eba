/*
 * Applies the serve options to a listening socket and counts, by reason, the connections that
 * socket refuses.
 */
#include "ListenerSetup.h"

#include "serving/ServerActivity.h"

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

void CountRefusedConnections(Socket& socket, FaceActivity& face)
{
    // count(reason) builds a slot that bumps face.refused[reason]; each slot holds a reference to
    // face, so face must outlive the socket.
    const auto count = [&face](const char* reason) { return [&face, reason] { ++face.refused[QString::fromLatin1(reason)]; }; };
    QObject::connect(&socket, &Socket::peerRefused, &socket, count("not_allowed"));
    QObject::connect(&socket, &Socket::connectionDropped, &socket, count("tls_handshake_failed"));
    QObject::connect(&socket, &Socket::connectionTurnedAway, &socket, count("busy"));
}

} // namespace corvanet
