#include "support/TlsClient.h"

#include "support/Wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace testsupport {

TlsClientResult runTlsClient(quint16 port, const TlsClientOptions& options)
{
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(options.caFile));
    if (!options.certificateFile.isEmpty()) {
        configuration.setLocalCertificate(QSslCertificate::fromPath(options.certificateFile).value(0));
        QFile key(options.keyFile);
        if (key.open(QIODevice::ReadOnly))
            configuration.setPrivateKey(QSslKey(&key, QSsl::Ec));
    }
    socket.setSslConfiguration(configuration);
    QObject::connect(&socket, &QSslSocket::encrypted, &socket, [&] { socket.write(options.greeting); });

    TlsClientResult result;
    QElapsedTimer clock;
    clock.start();
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, options.peerName);
    waitUntil([&] { return socket.bytesAvailable() > 0 || socket.state() == QAbstractSocket::UnconnectedState; },
              options.timeoutMs);
    result.elapsedMs = clock.elapsed();
    result.served = socket.bytesAvailable() > 0;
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

} // namespace testsupport
