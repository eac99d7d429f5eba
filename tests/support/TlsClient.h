#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace testsupport {

// A TLS client in this process, as tarlink's own clients make it (Qt's TLS): it verifies the
// server against a CA, shows a client certificate when given one, and once its handshake is
// done sends `greeting`. It counts as served when the server's first bytes arrive. Runs the
// event loop while it waits, at most timeoutMs.
struct TlsClientOptions {
    QString caFile;
    QString certificateFile; // empty: none
    QString keyFile;
    QString peerName = QStringLiteral("localhost");
    QByteArray greeting;
    int timeoutMs = 15000;
    QString sourceAddress; // the loopback address it connects from (any 127.x.y.z); empty: 127.0.0.1
};

struct TlsClientResult {
    bool served = false;
    QString ending;         // how it ended when not served
    qint64 elapsedMs = 0;   // from starting to connect until served or given up
};

TlsClientResult runTlsClient(quint16 port, const TlsClientOptions& options);

// The first bytes such a client sends: its whole TLS client hello, as caught by a plain server in
// this process. Empty when none came.
QByteArray tlsClientHello();

} // namespace testsupport
