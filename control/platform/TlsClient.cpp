/*
 * Wraps one QSslSocket as its child and records two things about its current connection: the
 * verification errors its handshake raised and whether encryption was reached. connectToHost
 * clears both before each attempt, so failureReason describes only that attempt. failureReason
 * checks a refused certificate first, then a server close before or after the handshake, and
 * otherwise falls back to the socket's own text. BytesWaitingToSend adds what the TLS layer has
 * already encrypted to the plain write buffer.
 */
#include "platform/TlsClient.h"

#include "platform/Logging.h"
#include "platform/TlsConfiguration.h"

#include <QSslSocket>

namespace corvanet {

TlsClient::TlsClient(QSslSocket* socket)
    : QObject(socket)
    , m_socket(socket)
{
    // Each sslErrors emission replaces the earlier list. Nothing here ignores the errors, so the
    // handshake goes on only as the configuration's verify mode allows.
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) { m_refused = errors; });
    connect(socket, &QSslSocket::encrypted, this, [this] { m_handshakeDone = true; });
}

void TlsClient::connectToHost(const QSslConfiguration& configuration, const QString& host, quint16 port,
                              const TransportOptions& options)
{
    // The reset matters for a socket that is reused: a previous attempt's errors or handshake must
    // not colour failureReason.
    m_refused.clear();
    m_handshakeDone = false;
    if (!options.verifyPeer)
        qCWarning(lcPlatform).noquote() << "TLS to" << host << "without verifying the server's certificate: anyone on"
                                        << "the way can read and change the traffic";
    m_socket->setSslConfiguration(configuration);
    m_socket->connectToHostEncrypted(host, port, options.peerName.isEmpty() ? host : options.peerName);
}

QString TlsClient::failureReason() const
{
    if (!m_refused.isEmpty())
        return QStringLiteral("the server's certificate was refused: %1").arg(DescribeSslErrors(m_refused));
    // This test must come before the next one, which would also match a close that came before the
    // handshake.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError && !m_handshakeDone)
        return QStringLiteral("the server closed the connection during the TLS handshake (does it serve TLS?)");
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        return QStringLiteral("the server closed the connection after the TLS handshake (a server that requires "
                              "client certificates does so when it refuses this one; see its log)");
    return m_socket->errorString();
}

QString TlsClient::noHandshakeReason(int timeoutMs)
{
    return QStringLiteral("no TLS handshake within %1 s (does the server serve TLS?)").arg(timeoutMs / 1000);
}

qint64 BytesWaitingToSend(const QAbstractSocket& connection)
{
    const auto* secure = qobject_cast<const QSslSocket*>(&connection);
    // For a plain socket the cast yields null, and only bytesToWrite is counted.
    return connection.bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
}

} // namespace corvanet
