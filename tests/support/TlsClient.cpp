/*
 * TLS clients for tests, each waiting with waitUntil under a bound. runTlsClient connects with the
 * given trusted authorities, optional client certificate and source address, and sends the
 * greeting once encrypted. It reports whether any bytes came back, how long that took, and why not
 * when none did. tlsClientHello captures the first handshake record that a QSslSocket sends to a
 * local listener.
 */
#include "support/TlsClient.h"

#include "support/Wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace testsupport {

TlsClientResult runTlsClient(quint16 port, const TlsClientOptions& options)
{
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(options.caFile));
    if (!options.certificateFile.isEmpty()) {
        // Only the file's first certificate is used; a key file that cannot be opened leaves no
        // private key set.
        configuration.setLocalCertificate(QSslCertificate::fromPath(options.certificateFile).value(0));
        QFile key(options.keyFile);
        if (key.open(QIODevice::ReadOnly))
            configuration.setPrivateKey(QSslKey(&key, QSsl::Ec));
    }
    socket.setSslConfiguration(configuration);
    // The greeting goes out only after the handshake completes.
    QObject::connect(&socket, &QSslSocket::encrypted, &socket, [&] { socket.write(options.greeting); });

    TlsClientResult result;
    QElapsedTimer clock;
    clock.start();
    if (!options.sourceAddress.isEmpty())
        socket.bind(QHostAddress(options.sourceAddress));
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, options.peerName);
    // Ends on the first bytes of an answer or when the socket closes, whichever comes first.
    waitUntil([&] { return socket.bytesAvailable() > 0 || socket.state() == QAbstractSocket::UnconnectedState; },
              options.timeoutMs);
    result.elapsedMs = clock.elapsed();
    result.served = socket.bytesAvailable() > 0;
    // The ending tells three cases apart: a closed connection, a handshake done but no reply, and
    // a handshake still under way.
    if (!result.served) {
        if (socket.state() == QAbstractSocket::UnconnectedState)
            result.ending = QStringLiteral("ended: %1").arg(socket.errorString());
        else
            result.ending = socket.isEncrypted() ? QStringLiteral("no answer within %1 ms").arg(options.timeoutMs)
                                                 : QStringLiteral("no handshake within %1 ms").arg(options.timeoutMs);
    }
    socket.abort();
    return result;
}

QByteArray tlsClientHello()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return {};
    QSslSocket client;
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("localhost"));
    QTcpSocket* caught = nullptr;
    QByteArray hello;
    // A handshake record: type, version (2 bytes), length (2 bytes), then that many bytes.
    const auto whole = [&] {
        // Length bytes 0x01 0x00 mean 256 bytes follow, so the record is whole at 261 bytes.
        return hello.size() >= 5 && hello.size() >= 5 + ((quint8(hello[3]) << 8) | quint8(hello[4]));
    };
    // The server side is accepted and read inside the condition, and hello keeps all that was
    // read, which may run past the first record.
    waitUntil([&] {
        if (!caught && server.hasPendingConnections())
            caught = server.nextPendingConnection();
        if (caught)
            hello += caught->readAll();
        return whole();
    }, 10000);
    client.abort();
    // Empty when no whole record arrived within 10 s.
    return whole() ? hello : QByteArray();
}

} // namespace testsupport
