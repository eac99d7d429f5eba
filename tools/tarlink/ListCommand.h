#pragma once

#include "corvanet/TransportOptions.h"

#include <QString>

namespace corvanet {

// "tarlink list HOST[:PORT]": connects to a server as a client, asks for its port listing and
// prints one line per COM port the server could open ("COM1"). Returns the exit code: 0 when
// listed (also when no port can be opened), 1 when the server cannot be reached or does not
// answer, 2 when HOST[:PORT] is not understood. TLS when transport.tls.
int ListRemotePorts(const QString& hostAndPort, const TransportOptions& transport = {});

} // namespace corvanet
