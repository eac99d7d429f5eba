#include "platform/TlsServer.h"

#include "platform/Logging.h"
#include "platform/OrderlyClose.h"
#include "platform/TlsConfiguration.h"

#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace corvanet {

TlsServer::TlsServer(const QSslConfiguration& configuration, std::function<bool(const QHostAddress&)> admit,
                     QObject* parent)
    : QTcpServer(parent)
    , m_configuration(configuration)
    , m_admit(std::move(admit))
{
}

void TlsServer::closeAll()
{
    close();
    emit closingHandshakes();
}

void TlsServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString peer = socket->peerAddress().toString();
    if (m_admit && !m_admit(socket->peerAddress())) {
        socket->abort();
        socket->deleteLater();
        emit peerRefused(peer);
        return;
    }
    if (m_handshakes >= kMaxHandshakes) {
        socket->abort();
        socket->deleteLater();
        emit handshakeFailed(peer, QStringLiteral("%1 TLS handshakes are in progress already").arg(kMaxHandshakes));
        return;
    }
    ++m_handshakes;
    socket->setSslConfiguration(m_configuration);

    // Ends the handshake once, whichever of success, failure or timeout comes first.
    auto ended = std::make_shared<bool>(false);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    const auto finish = [this, socket, timer, ended] {
        if (*ended)
            return false;
        *ended = true;
        --m_handshakes;
        timer->stop();
        socket->disconnect(this);
        return true;
    };
    const auto fail = [this, socket, peer, finish](const QString& reason) {
        if (!finish())
            return;
        qCDebug(lcPlatform) << "TLS handshake with" << peer << "failed:" << reason;
        OrderlyClose::close(socket);
        emit handshakeFailed(peer, reason);
    };
    connect(timer, &QTimer::timeout, this,
            [fail] { fail(QStringLiteral("no TLS handshake within %1 s").arg(kHandshakeTimeoutMs / 1000)); });
    timer->start(kHandshakeTimeoutMs);
    connect(this, &TlsServer::closingHandshakes, socket,
            [fail] { fail(QStringLiteral("listening ended before the TLS handshake was done")); });

    // The first bytes tell a TLS client from a plain one; the handshake starts once they came.
    connect(socket, &QIODevice::readyRead, this, [socket, fail] {
        if (socket->isEncrypted() || socket->mode() != QSslSocket::UnencryptedMode)
            return;
        const QByteArray first = socket->peek(2);
        if (first.size() < 2)
            return;
        if (!StartsTlsHandshake(first)) {
            fail(QStringLiteral("a plain client (it sent no TLS handshake; this server serves TLS only)"));
            return;
        }
        socket->startServerEncryption();
    });
    auto verifyErrors = std::make_shared<QList<QSslError>>();
    connect(socket, &QSslSocket::sslErrors, this, [verifyErrors](const QList<QSslError>& errors) { *verifyErrors = errors; });
    connect(socket, &QAbstractSocket::errorOccurred, this, [socket, fail, verifyErrors](QAbstractSocket::SocketError code) {
        if (code == QAbstractSocket::RemoteHostClosedError) {
            fail(QStringLiteral("the client closed the connection during the TLS handshake%1")
                     .arg(verifyErrors->isEmpty() ? QString() : QStringLiteral(" (%1)").arg(DescribeSslErrors(*verifyErrors))));
            return;
        }
        fail(verifyErrors->isEmpty() ? QStringLiteral("TLS handshake failed: %1").arg(socket->errorString())
                                     : QStringLiteral("client certificate refused: %1").arg(DescribeSslErrors(*verifyErrors)));
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, peer, finish] {
        if (!finish())
            return;
        qCDebug(lcPlatform) << "TLS handshake with" << peer << "done," << socket->sessionProtocol();
        addPendingConnection(socket);
        emit newConnection();
    });
}

} // namespace corvanet
