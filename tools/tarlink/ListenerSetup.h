#pragma once

namespace corvanet {

class Socket;
struct FaceActivity;
struct ServeOptions;

// Sets up a listening socket of "tarlink serve" from its options, the same for every listener
// (our own format's and each RFC 2217 one): bind address, allowed peers, keepalive, and whether
// a new client takes over. Throws PlatformError when the socket refuses a setting.
void ConfigureListener(Socket& socket, const ServeOptions& options);

// Counts in `face` the connections the listening socket closes unserved, by reason: not_allowed
// (outside --allow), tls_handshake_failed, busy (turned away while another client was served).
void CountRefusedConnections(Socket& socket, FaceActivity& face);

} // namespace corvanet
