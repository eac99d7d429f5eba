#pragma once

#include <QString>

namespace corvanet {

// How a control's connection is carried: plain TCP (the default, what every peer speaks) or
// TLS 1.2 or later. Files are PEM. Not a saved property: a program sets it in code before it
// listens or connects, and it holds for every later listening and connection of that control.
//
// Client: the server's certificate must chain to caFile (empty: the system's certificate store)
// and name peerName (empty: the remote host). certificateFile and keyFile, when given, are this
// client's own certificate for servers that require one (mutual TLS).
// Server: certificateFile and keyFile are required; caFile, when given, makes every client show a
// certificate signed by that authority (mutual TLS).
//
// The private key must be unencrypted and readable by its owner only (chmod 600); a key that
// others can read is refused. Nothing is generated or built in.
struct TransportOptions {
    bool tls = false;
    QString caFile;
    QString certificateFile;
    QString keyFile;
    QString peerName;
    // Client only: false accepts any server certificate. Insecure; logged as a warning.
    bool verifyPeer = true;
};

} // namespace corvanet
