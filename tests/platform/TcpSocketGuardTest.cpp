// The TCP socket component on an open network, over real loopback connections: which peers a
// listening socket lets in, keepalive on both ends, a listener that stands while a connection is
// carried, the generation that tells one connection from the next, closing a connection from
// inside its own data-arrival event while events run, and when the socket tells of bytes sent.

#include "platform/TcpSocket.h"

#include "support/TcpTimer.h"
#include "support/Wait.h"
#include "support/RowName.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using corvanet::Socket;
using corvanet::TcpSocket;
using testsupport::TcpTimer;
using testsupport::waitUntil;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// A socket listening on a free port of every address (IPv4 peers of a dual-stack listener may
// show as IPv4-mapped IPv6 addresses), accepting the way the control does.
class ListeningSocket : public testing::Test {
protected:
    void SetUp() override
    {
        QObject::connect(&m_socket, &Socket::connectionRequest, &m_socket, [this](qintptr id) {
            ++m_requests;
            if (!m_accept)
                return;
            if (m_socket.state() != Socket::Closed)
                m_socket.close();
            m_socket.accept(id);
        });
        QObject::connect(&m_socket, &Socket::peerRefused, &m_socket,
                         [this](const QString& peer) { m_refused.append(peer); });
    }

    void listen()
    {
        m_socket.setLocalPort(0);
        m_socket.listen();
        m_port = quint16(m_socket.localPort());
        ASSERT_NE(m_port, 0);
    }

    // A client from 127.0.0.1; `admitted`: it is expected to stay connected.
    std::unique_ptr<QTcpSocket> connectClient(bool admitted = true)
    {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, m_port);
        if (admitted) {
            EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::ConnectedState; }));
        }
        return client;
    }

    TcpSocket m_socket;
    quint16 m_port = 0;
    bool m_accept = true;
    int m_requests = 0;
    QStringList m_refused;
};

struct AllowRow {
    const char* name;
    QList<QPair<QHostAddress, int>> allowed;
    bool admitted;
};

class TcpSocketAllow : public ListeningSocket, public testing::WithParamInterface<AllowRow> {};

TEST_P(TcpSocketAllow, OnlyAllowedPeersAreAnnounced)
{
    m_socket.setAllowedPeers(GetParam().allowed);
    listen();
    auto client = connectClient(GetParam().admitted);
    if (GetParam().admitted) {
        EXPECT_TRUE(waitUntil([&] { return m_socket.state() == Socket::Connected; }));
        EXPECT_TRUE(m_refused.isEmpty());
        return;
    }
    // The kernel completes the handshake; the socket closes it as soon as it takes it.
    ASSERT_TRUE(waitUntil([&] { return m_refused.size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(m_refused.first().endsWith(QStringLiteral("127.0.0.1"))) << m_refused.first().toStdString();
    EXPECT_EQ(m_requests, 0);
    EXPECT_EQ(m_socket.state(), Socket::Listening);
}

INSTANTIATE_TEST_SUITE_P(
    Tcp, TcpSocketAllow,
    testing::Values(AllowRow{"EveryPeerWithoutRules", {}, true},
                    AllowRow{"Ipv4Subnet", {QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8"))}, true},
                    AllowRow{"Ipv4MappedSubnetRule", {QHostAddress::parseSubnet(QStringLiteral("::ffff:127.0.0.1/128"))}, true},
                    AllowRow{"OtherIpv4Subnet", {QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16"))}, false},
                    AllowRow{"Ipv6LoopbackIsNotIpv4Loopback", {{QHostAddress(QStringLiteral("::1")), 128}}, false}),
    testsupport::RowName());

TEST(TcpSocketAllowMatch, Ipv4MappedPeerMatchesIpv4Rules)
{
    TcpSocket socket;
    socket.setAllowedPeers({QHostAddress::parseSubnet(QStringLiteral("10.1.0.0/16")),
                            QHostAddress::parseSubnet(QStringLiteral("2001:db8::/32"))});
    EXPECT_TRUE(socket.isAllowedPeer(QHostAddress(QStringLiteral("::ffff:10.1.2.3"))));
    EXPECT_TRUE(socket.isAllowedPeer(QHostAddress(QStringLiteral("10.1.2.3"))));
    EXPECT_TRUE(socket.isAllowedPeer(QHostAddress(QStringLiteral("2001:db8::5"))));
    EXPECT_FALSE(socket.isAllowedPeer(QHostAddress(QStringLiteral("::ffff:10.2.0.1"))));
    EXPECT_FALSE(socket.isAllowedPeer(QHostAddress(QStringLiteral("2001:db9::5"))));
}

// An IPv4 client of a dual-stack listener shows as ::ffff:a.b.c.d. It is matched by IPv4 rules
// and by rules written in that same mapped form, never by a rule for IPv6 addresses that merely
// covers the mapped range bit for bit (::/96, ::/0).
struct AllowMatchRow {
    const char* name;
    const char* rule; // as --allow takes it
    const char* peer;
    bool allowed;
};

class TcpSocketAllowMatchTable : public testing::TestWithParam<AllowMatchRow> {};

TEST_P(TcpSocketAllowMatchTable, PeerIsAllowedExactlyByItsOwnFamilysRules)
{
    const AllowMatchRow& row = GetParam();
    const auto rule = QHostAddress::parseSubnet(QString::fromLatin1(row.rule));
    ASSERT_FALSE(rule.first.isNull()) << row.rule;
    const QHostAddress peer(QString::fromLatin1(row.peer));
    ASSERT_FALSE(peer.isNull()) << row.peer;
    TcpSocket socket;
    socket.setAllowedPeers({rule});
    EXPECT_EQ(socket.isAllowedPeer(peer), row.allowed) << row.rule << " and " << row.peer;
}

const AllowMatchRow kAllowMatchRows[] = {
    {"Ipv4RuleIpv4Peer", "10.0.0.0/8", "10.1.2.3", true},
    {"Ipv4RuleMappedPeer", "10.0.0.0/8", "::ffff:10.1.2.3", true},
    {"Ipv4RuleMappedPeerOutside", "10.0.0.0/8", "::ffff:11.0.0.1", false},
    {"AnyIpv4RuleMappedPeer", "0.0.0.0/0", "::ffff:192.0.2.1", true},
    {"AnyIpv4RuleIpv6Peer", "0.0.0.0/0", "2001:db8::1", false},
    {"MappedRuleIpv4Peer", "::ffff:10.0.0.0/104", "10.9.9.9", true},
    {"MappedRuleMappedPeer", "::ffff:10.0.0.0/104", "::ffff:10.9.9.9", true},
    {"MappedRuleIpv4PeerOutside", "::ffff:10.0.0.0/104", "11.0.0.1", false},
    {"MappedSingleAddressIpv4Peer", "::ffff:192.0.2.7", "192.0.2.7", true},
    {"WholeMappedRangeIpv4Peer", "::ffff:0.0.0.0/96", "192.0.2.1", true},
    {"WholeMappedRangeIpv6Peer", "::ffff:0.0.0.0/96", "2001:db8::1", false},
    {"UnspecifiedPrefix96Ipv4Peer", "::/96", "192.0.2.1", false},
    {"UnspecifiedPrefix96MappedPeer", "::/96", "::ffff:192.0.2.1", false},
    {"UnspecifiedPrefix96LoopbackPeer", "::/96", "127.0.0.1", false},
    {"AnyIpv6RuleIpv4Peer", "::/0", "192.0.2.1", false},
    {"AnyIpv6RuleMappedPeer", "::/0", "::ffff:192.0.2.1", false},
    {"AnyIpv6RuleIpv6Peer", "::/0", "2001:db8::1", true},
    {"MappedPrefixShorterThan96Ipv4Peer", "::ffff:0.0.0.0/80", "192.0.2.1", false},
    {"Ipv4CompatibleRuleIpv4Peer", "::192.0.2.0/120", "192.0.2.1", false},
    {"Ipv6RuleIpv6Peer", "2001:db8::/32", "2001:db8::5", true},
    {"Ipv6RuleIpv6PeerOutside", "2001:db8::/32", "2001:db9::5", false},
    {"Ipv6LoopbackRuleIpv4Loopback", "::1", "127.0.0.1", false},
    {"Ipv6LoopbackRuleMappedLoopback", "::1", "::ffff:127.0.0.1", false},
    {"Ipv4LoopbackRuleIpv6Loopback", "127.0.0.1", "::1", false},
};

INSTANTIATE_TEST_SUITE_P(Tcp, TcpSocketAllowMatchTable, testing::ValuesIn(kAllowMatchRows), testsupport::RowName());

// --- Keepalive, on the accepted end and on the connecting end ---

struct KeepAliveRow {
    const char* name;
    int idleSeconds; // -1: leave the default
    int kind;
    double atMost;
};

class TcpSocketKeepAlive : public ListeningSocket, public testing::WithParamInterface<KeepAliveRow> {
protected:
    void expectTimer(quint16 localPort, quint16 remotePort)
    {
        std::optional<TcpTimer> timer;
        waitUntil([&] { return (timer = testsupport::tcpTimerOf(localPort, remotePort)) && timer->kind == GetParam().kind; });
        ASSERT_TRUE(timer.has_value());
        EXPECT_EQ(timer->kind, GetParam().kind);
        if (GetParam().kind == TcpTimer::KeepAlive) {
            EXPECT_LE(timer->secondsLeft, GetParam().atMost);
            EXPECT_GT(timer->secondsLeft, GetParam().atMost - 10);
        }
    }
};

TEST_P(TcpSocketKeepAlive, AcceptedConnection)
{
    if (GetParam().idleSeconds >= 0)
        m_socket.setKeepAlive(GetParam().idleSeconds);
    listen();
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return m_socket.state() == Socket::Connected; }));
    expectTimer(m_port, client->localPort());
}

TEST_P(TcpSocketKeepAlive, ConnectingEnd)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    TcpSocket client;
    if (GetParam().idleSeconds >= 0)
        client.setKeepAlive(GetParam().idleSeconds);
    client.setRemoteHost(QStringLiteral("127.0.0.1"));
    client.setRemotePort(server.serverPort());
    client.connectToRemote();
    ASSERT_TRUE(waitUntil([&] { return client.state() == Socket::Connected; }));
    expectTimer(quint16(client.localPort()), server.serverPort());
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpSocketKeepAlive,
                         testing::Values(KeepAliveRow{"OnByDefault", -1, TcpTimer::KeepAlive, 30},
                                         KeepAliveRow{"IdleTimeAsSet", 50, TcpTimer::KeepAlive, 50},
                                         KeepAliveRow{"ZeroTurnsItOff", 0, TcpTimer::None, 0}),
                         testsupport::RowName());

// --- Generation and the standing listener ---

TEST_F(ListeningSocket, GenerationChangesWithEveryConnection)
{
    listen();
    const quint64 listening = m_socket.generation();
    auto first = connectClient();
    ASSERT_TRUE(waitUntil([&] { return m_socket.state() == Socket::Connected; }));
    const quint64 connected = m_socket.generation();
    EXPECT_NE(connected, listening);
    m_socket.close();
    EXPECT_NE(m_socket.generation(), connected);
}

TEST_F(ListeningSocket, BytesSentTellsOfBytesThatHadWaitedOnly)
{
    listen();
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return m_socket.state() == Socket::Connected; }));
    int told = 0;
    QObject::connect(&m_socket, &Socket::bytesSent, &m_socket, [&] { ++told; });

    // A send the system takes whole: bytesToSend() never went down, there is nothing to tell.
    m_socket.sendData("whole");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(m_socket.bytesToSend(), 0);
    EXPECT_EQ(told, 0);

    // The client reads nothing: sends pile up until the system takes no more.
    const QByteArray block(256 * 1024, 'x');
    qint64 sent = 5;
    for (int i = 0; i < 400 && m_socket.bytesToSend() == 0; ++i) {
        m_socket.sendData(block);
        sent += block.size();
    }
    ASSERT_GT(m_socket.bytesToSend(), 0);
    // The client reads: the bytes that waited go out, and the socket tells.
    qint64 received = 0;
    ASSERT_TRUE(waitUntil([&] {
        received += client->readAll().size();
        return received == sent && m_socket.bytesToSend() == 0;
    }, 20000));
    EXPECT_GT(told, 0);
}

TEST_F(ListeningSocket, StandingListenerAnnouncesANewPeerWhileConnected)
{
    m_socket.setListenWhileConnected(true);
    listen();
    auto first = connectClient();
    ASSERT_TRUE(waitUntil([&] { return m_socket.state() == Socket::Connected; }));
    const quint64 firstConnection = m_socket.generation();

    auto second = connectClient();
    ASSERT_TRUE(waitUntil([&] { return m_requests == 2; }));
    EXPECT_EQ(m_socket.state(), Socket::Connected);
    EXPECT_NE(m_socket.generation(), firstConnection);
    EXPECT_TRUE(waitUntil([&] { return first->state() == QAbstractSocket::UnconnectedState; }));
    second->write("to the second");
    QByteArray received;
    waitUntil([&] { return (received += m_socket.getData()) == "to the second"; });
    EXPECT_EQ(received, QByteArray("to the second"));

    // Closed and listening again: the standing server serves the next peer.
    m_socket.close();
    m_socket.listen();
    EXPECT_EQ(m_socket.localPort(), m_port);
    auto third = connectClient();
    EXPECT_TRUE(waitUntil([&] { return m_requests == 3 && m_socket.state() == Socket::Connected; }));

    // Once told to stop standing, nothing more is let in after close.
    m_socket.setListenWhileConnected(false);
    m_socket.close();
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, m_port);
    EXPECT_TRUE(waitUntil([&] { return late.error() == QAbstractSocket::ConnectionRefusedError; }));
}

// A receiver of dataArrival that closes the socket and then lets events run (as DisConnect
// does): the connection must not be deleted while its own signal is still running.
TEST_F(ListeningSocket, ClosingInsideDataArrivalWhileEventsRunIsSafe)
{
    listen();
    auto client = connectClient();
    ASSERT_TRUE(waitUntil([&] { return m_socket.state() == Socket::Connected; }));
    int arrivals = 0;
    QObject::connect(&m_socket, &Socket::dataArrival, &m_socket, [&](qint64) {
        ++arrivals;
        m_socket.getData();
        m_socket.close();
        for (int pass = 0; pass < 5; ++pass)
            QCoreApplication::processEvents();
    });
    client->write("bye");
    ASSERT_TRUE(waitUntil([&] { return arrivals == 1; }));
    EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(m_socket.state(), Socket::Closed);
}

} // namespace
