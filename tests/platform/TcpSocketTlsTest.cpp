// The socket component with TLS over real loopback connections, listening and accepting the way
// the control does: a client is Connected only after its handshake, bytes pass unchanged both
// ways, and what waits to be sent counts the bytes TLS has already encrypted, so back-pressure
// holds through TLS in both directions.

#include "platform/TcpSocket.h"

#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using corvanet::Socket;
using corvanet::TcpSocket;
using corvanet::TransportOptions;
using testsupport::TestCertificates;
using testsupport::settle;
using testsupport::waitUntil;

namespace {

class TcpSocketTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TestCertificates& certificates = TestCertificates::instance();
        ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
        TransportOptions serverTls;
        serverTls.tls = true;
        serverTls.certificateFile = certificates.pem(QStringLiteral("server"));
        serverTls.keyFile = certificates.key(QStringLiteral("server"));
        server.setTransportOptions(serverTls);
        TransportOptions clientTls;
        clientTls.tls = true;
        clientTls.caFile = certificates.pem(QStringLiteral("ca"));
        client.setTransportOptions(clientTls);

        QObject::connect(&server, &Socket::connectionRequest, &server, [this](qintptr id) {
            server.close();
            server.accept(id);
        });
        QObject::connect(&server, &Socket::dataArrival, &server, [this](qint64) { toServer += server.getData(); });
        QObject::connect(&client, &Socket::dataArrival, &client, [this](qint64) { toClient += client.getData(); });
        QObject::connect(&client, &Socket::stateChanged, &client, [this](int state) { clientStates.append(state); });

        server.setBindAddress(QStringLiteral("127.0.0.1"));
        server.setLocalPort(0);
        server.listen();
        client.setRemoteHost(QStringLiteral("127.0.0.1"));
        client.setRemotePort(server.localPort());
        client.connectToRemote();
        ASSERT_TRUE(waitUntil([&] { return server.state() == Socket::Connected && client.state() == Socket::Connected; },
                              20000));
    }

    TcpSocket server;
    TcpSocket client;
    QByteArray toServer;
    QByteArray toClient;
    QList<int> clientStates;
};

QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TEST_F(TcpSocketTls, IsConnectedAfterTheHandshakeAndCarriesEveryByteValue)
{
    ASSERT_TRUE(waitUntil([&] { return clientStates.size() == 2; }));
    EXPECT_EQ(clientStates, (QList<int> {Socket::Connecting, Socket::Connected}));
    QByteArray all;
    for (int value = 0; value < 256; ++value)
        all.append(char(value));
    client.sendData(all);
    server.sendData(all + all);
    ASSERT_TRUE(waitUntil([&] { return toServer.size() >= all.size() && toClient.size() >= 2 * all.size(); }));
    EXPECT_EQ(toServer, all);
    EXPECT_EQ(toClient, all + all);
}

// The receiver stops reading; the sender's unsent bytes stay counted (whether TLS has encrypted
// them or not) instead of vanishing into buffers, and all of them arrive once reading resumes.
TEST_F(TcpSocketTls, UnsentBytesStayCountedWhileThePeerDoesNotRead)
{
    server.setReadingPaused(true);
    int sentSignals = 0;
    QObject::connect(&client, &Socket::bytesSent, &client, [&] { ++sentSignals; });
    const QByteArray data = patterned(32 << 20);
    client.sendData(data);
    settle(1000);
    EXPECT_GT(client.bytesToSend(), 1 << 20) << "the stalled bytes are counted as waiting";
    EXPECT_LT(toServer.size() + server.bytesToSend(), 8 << 20) << "the paused receiver read ahead without bound";

    server.setReadingPaused(false);
    ASSERT_TRUE(waitUntil([&] { return toServer.size() >= data.size(); }, 60000)) << toServer.size();
    EXPECT_TRUE(toServer == data);
    EXPECT_TRUE(waitUntil([&] { return client.bytesToSend() == 0; }));
    EXPECT_GT(sentSignals, 0);
}

} // namespace

namespace {

// A server that accepts and never answers the handshake (as one serving plain TCP waits for a
// request) ends the attempt in Error after the handshake time, with the reason.
TEST(TcpSocketTlsClient, GivesUpOnAServerThatNeverAnswersTheHandshake)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    TcpSocket client;
    TransportOptions tls;
    tls.tls = true;
    tls.caFile = TestCertificates::instance().pem(QStringLiteral("ca"));
    client.setTransportOptions(tls);
    QStringList errors;
    QObject::connect(&client, &Socket::error, &client, [&](int, const QString& text) { errors.append(text); });
    client.setRemoteHost(QStringLiteral("127.0.0.1"));
    client.setRemotePort(silent.serverPort());
    client.connectToRemote();
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }, 10000));
    EXPECT_EQ(client.state(), Socket::Connecting);
    ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }, 30000));
    EXPECT_EQ(client.state(), Socket::Error);
    EXPECT_TRUE(errors.first().contains(QStringLiteral("no TLS handshake within"))) << errors.first().toStdString();
}

} // namespace
