// "tarlink serve" as a child process, left running on an open network: clients that send a
// burst and vanish, clients that come and go back to back, signals that arrive while requests
// are queued, a client replacing another, keepalive, peers outside --allow, COM numbers outside
// the mapping, and settings the devices only approximate. Driven over loopback TCP by raw wire
// peers, with ptys as the devices.

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/TcpTimer.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"
#include "support/RowName.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <termios.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::waitUntil;
using testsupport::WirePeer;

// Request "1": every port 115200,N,8,1 without handshaking on COM k+1, except the ports named
// in `changes` (port -> settings and COM field).
Message serialSetup(const std::map<int, PortSerialFields>& changes = {})
{
    std::array<PortSerialFields, kPortCount> ports;
    for (int k = 0; k < int(ports.size()); ++k)
        ports[size_t(k)] = {"115200,N,8,1", "0", std::to_string(k + 1)};
    for (const auto& [port, fields] : changes)
        ports[size_t(port)] = fields;
    return SerialSetupRequest(ports);
}

// Many requests in one write, as a careless client sends them.
QByteArray burst(const Message& message, int count)
{
    const QByteArray one = WirePeer::encode(message);
    QByteArray all;
    all.reserve(one.size() * count);
    for (int i = 0; i < count; ++i)
        all.append(one);
    return all;
}

struct termios termiosOf(const PtyPair& pty)
{
    struct termios tio {};
    tcgetattr(pty.masterFd(), &tio);
    return tio;
}

class TarlinkServeLifecycle : public testing::Test {
protected:
    void start(const QStringList& extra = {})
    {
        ASSERT_TRUE(m_pty.isValid());
        QStringList arguments {QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("0"),
                               QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--com"),
                               QStringLiteral("1=") + m_pty.slavePath(), QStringLiteral("--verbose")};
        m_server = std::make_unique<TarlinkProcess>(arguments + extra);
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
    }

    // A new peer connected to the server. Between two clients the server does not listen for
    // a moment, and a connection attempt then is refused: that one is tried again (bounded).
    std::unique_ptr<WirePeer> connectWhenListening()
    {
        for (QDeadlineTimer deadline(5000); !deadline.hasExpired();) {
            auto peer = std::make_unique<WirePeer>();
            if (peer->connectTo(m_port, int(deadline.remainingTime())))
                return peer;
        }
        return nullptr;
    }

    std::string serverLog() { return m_server->stderrText().toStdString(); }

    PtyPair m_pty;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
};

// A client sends a burst of listing requests and closes without reading the replies. Their
// replies cannot go; the server must neither carry the rest of the burst over to the next client
// nor stop listening, however often this happens.
TEST_F(TarlinkServeLifecycle, ClientThatSendsABurstAndLeavesDoesNotDisturbTheNext)
{
    start();
    for (int round = 0; round < 5; ++round) {
        {
            auto careless = connectWhenListening();
            ASSERT_NE(careless, nullptr) << serverLog();
            careless->sendRaw(burst(PortListRequest(), 50));
            careless->disconnect();
        }
        // Every client before this round's next one has left: two a round, and this careless one.
        ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("client disconnected"), 2 * round + 1)) << serverLog();
        auto next = connectWhenListening();
        ASSERT_NE(next, nullptr) << "round " << round << ": no longer served\n" << serverLog();
        EXPECT_EQ(next->portList(), "1 ") << serverLog();
        next->send(serialSetup());
        next->send(OpenRequest(0));
        next->transmit("round", 0);
        EXPECT_EQ(m_pty.readFromPort(5), QByteArray("round"));
        EXPECT_EQ(next->portList(), "");
        // Exactly the replies to its own two listings: none of the burst reached it.
        testsupport::settle(50);
        EXPECT_EQ(next->withCode("4").size(), 2u) << serverLog();
        EXPECT_TRUE(next->isConnected()) << serverLog();
        next->disconnect();
    }
    EXPECT_TRUE(m_server->isRunning()) << serverLog();
    EXPECT_FALSE(m_server->stderrText().contains(QStringLiteral("cannot listen"))) << serverLog();
}

// Clients that come, exchange and leave back to back: each one is served, none is dropped after
// its connection was accepted.
TEST_F(TarlinkServeLifecycle, ThousandClientsBackToBackAreEachServed)
{
    start();
    int dropped = 0;
    for (int cycle = 0; cycle < 1000 && dropped < 5; ++cycle) {
        auto peer = connectWhenListening();
        ASSERT_NE(peer, nullptr) << "cycle " << cycle << ": no longer served\n" << serverLog();
        // The answer to a listing shows that the request was carried out for this client.
        peer->send(PortListRequest());
        waitUntil([&] { return !peer->withCode("4").empty() || !peer->isConnected(); });
        if (peer->withCode("4").empty()) {
            ++dropped;
            ADD_FAILURE() << "cycle " << cycle << ": accepted, then closed without an answer";
        }
        peer->disconnect();
    }
    EXPECT_EQ(dropped, 0) << serverLog();
}

// SIGTERM is honoured at once, however many requests a client left queued.
TEST_F(TarlinkServeLifecycle, SignalIsHonouredWhileManyRequestsAreQueued)
{
    start();
    WirePeer flooding;
    ASSERT_TRUE(flooding.connectTo(m_port));
    flooding.send(serialSetup());
    flooding.send(OpenRequest(0));
    flooding.sendRaw(burst(PortListRequest(), 20000));
    ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("received code \"10\""), 2)) << serverLog();
    ASSERT_EQ(::kill(pid_t(m_server->process().processId()), SIGTERM), 0);
    // Carrying all of them out would take far longer than this bound.
    EXPECT_TRUE(m_server->waitForExit(3000)) << "still running after SIGTERM";
    EXPECT_EQ(m_server->process().exitCode(), 0);
}

// A signal that comes while the server is between two clients: after "stopping" nothing
// starts again.
TEST_F(TarlinkServeLifecycle, NothingStartsAgainAfterStopping)
{
    for (int round = 0; round < 5; ++round) {
        start();
        {
            WirePeer leaving;
            ASSERT_TRUE(leaving.connectTo(m_port));
            leaving.sendRaw(burst(PortListRequest(), 200));
            leaving.reset();
        }
        ASSERT_EQ(::kill(pid_t(m_server->process().processId()), SIGTERM), 0);
        ASSERT_TRUE(m_server->waitForExit()) << serverLog();
        const QString log = m_server->stderrText();
        const qsizetype stopping = log.indexOf(QStringLiteral("stopping"));
        ASSERT_GE(stopping, 0) << log.toStdString();
        EXPECT_FALSE(log.mid(stopping).contains(QStringLiteral("listening again"))) << log.toStdString();
        EXPECT_FALSE(log.mid(stopping).contains(QStringLiteral("client connected"))) << log.toStdString();
    }
}

// With --takeover a client that opens a COM another client holds takes it, even from a client
// that has stopped reading; without it the open is refused (ManyClients.AHeldComIsRefused...).
TEST_F(TarlinkServeLifecycle, TakeoverTakesTheComFromAFrozenHolder)
{
    start({QStringLiteral("--takeover")});
    WirePeer frozen;
    ASSERT_TRUE(frozen.connectTo(m_port));
    frozen.send(serialSetup());
    frozen.send(OpenRequest(0));
    ASSERT_EQ(frozen.portList(), ""); // COM1 is open for it
    frozen.pauseReading(true);

    WirePeer next;
    ASSERT_TRUE(next.connectTo(m_port));
    next.send(serialSetup());
    next.send(OpenRequest(0));
    EXPECT_EQ(next.portList(), "") << serverLog();
    EXPECT_TRUE(next.withCode("1").empty()) << serverLog();
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("COM1 taken over by the client from"))) << serverLog();
    next.transmit("mine now", 0);
    EXPECT_EQ(m_pty.readFromPort(8), QByteArray("mine now"));

    // And once it leaves, the next client is served as usual.
    next.disconnect();
    auto third = connectWhenListening();
    ASSERT_NE(third, nullptr) << serverLog();
    EXPECT_TRUE(waitUntil([&] { return third->portList() == "1 "; })) << serverLog();
}

// --- Keepalive: the kernel's timer on the server's end of the connection ---

struct KeepAliveCase {
    const char* name;
    QStringList arguments;
    int kind;         // TcpTimer kind expected on an idle connection
    double atMost;    // seconds left at most (keepalive only)
    double moreThan;  // and more than
};

class TarlinkServeKeepAlive : public TarlinkServeLifecycle, public testing::WithParamInterface<KeepAliveCase> {};

TEST_P(TarlinkServeKeepAlive, IdleConnectionHasTheKeepAliveTimer)
{
    const KeepAliveCase& c = GetParam();
    start(c.arguments);
    WirePeer peer;
    ASSERT_TRUE(peer.connectTo(m_port));
    ASSERT_EQ(peer.portList(), "1 ");
    const quint16 clientPort = peer.socket().localPort();
    std::optional<testsupport::TcpTimer> timer;
    waitUntil([&] { return (timer = testsupport::tcpTimerOf(m_port, clientPort)) && timer->kind == c.kind; });
    ASSERT_TRUE(timer.has_value());
    EXPECT_EQ(timer->kind, c.kind);
    if (c.kind == testsupport::TcpTimer::KeepAlive) {
        EXPECT_LE(timer->secondsLeft, c.atMost);
        EXPECT_GT(timer->secondsLeft, c.moreThan);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tarlink, TarlinkServeKeepAlive,
    testing::Values(KeepAliveCase{"OnByDefault", {}, testsupport::TcpTimer::KeepAlive, 30, 20},
                    KeepAliveCase{"IdleTimeAsGiven", {"--keepalive", "45"}, testsupport::TcpTimer::KeepAlive, 45, 35},
                    KeepAliveCase{"ZeroTurnsItOff", {"--keepalive", "0"}, testsupport::TcpTimer::None, 0, 0}),
    testsupport::RowName());

// --- --allow ---

struct AllowCase {
    const char* name;
    QStringList arguments;
    bool served;
};

class TarlinkServeAllow : public TarlinkServeLifecycle, public testing::WithParamInterface<AllowCase> {};

TEST_P(TarlinkServeAllow, OnlyAllowedPeersAreServed)
{
    start(GetParam().arguments);
    WirePeer peer;
    if (GetParam().served) {
        ASSERT_TRUE(peer.connectTo(m_port));
        EXPECT_EQ(peer.portList(), "1 ") << serverLog();
        EXPECT_FALSE(m_server->stderrText().contains(QStringLiteral("refused a connection"))) << serverLog();
        return;
    }
    peer.connectTo(m_port); // the kernel accepts; the server closes it at once
    EXPECT_TRUE(peer.waitForClose()) << serverLog();
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("refused a connection from 127.0.0.1"))) << serverLog();
    EXPECT_EQ(m_server->countInStderr(QStringLiteral("client connected")), 0);
    // It goes on listening for allowed peers.
    EXPECT_TRUE(m_server->isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Tarlink, TarlinkServeAllow,
    testing::Values(AllowCase{"SingleAddress", {"--allow", "127.0.0.1"}, true},
                    AllowCase{"Subnet", {"--allow", "127.0.0.0/8"}, true},
                    AllowCase{"OneOfSeveral", {"--allow", "10.0.0.0/8", "--allow", "127.0.0.0/24"}, true},
                    AllowCase{"Ipv4MappedRule", {"--allow", "::ffff:127.0.0.0/104"}, true},
                    AllowCase{"OtherSubnet", {"--allow", "10.0.0.0/8"}, false},
                    AllowCase{"Ipv6RuleOnly", {"--allow", "::1"}, false},
                    AllowCase{"Ipv6UnspecifiedPrefix96", {"--allow", "::/96"}, false},
                    AllowCase{"EveryIpv6Address", {"--allow", "::/0"}, false}),
    testsupport::RowName());

// --- COM numbers and device paths ---

// Once ports are mapped, a COM number outside the mapping is a failed open and never reaches
// /dev/ttyS*; a device path sent in the COM field is no device either.
TEST_F(TarlinkServeLifecycle, OnlyMappedComNumbersAreOpened)
{
    PtyPair elsewhere; // a real device the server was not given
    ASSERT_TRUE(elsewhere.isValid());
    start();
    WirePeer peer;
    ASSERT_TRUE(peer.connectTo(m_port));
    peer.send(serialSetup({{1, {"115200,N,8,1", "0", "17"}}, {2, {"115200,N,8,1", "0", "1e4"}}}));
    peer.send(OpenRequest(1));
    peer.send(OpenRequest(2));
    // Port 3 is on COM4 (mapped to no device); a path in its COM field is no COM number.
    peer.send(serialSetup({{3, {"115200,N,8,1", "0", elsewhere.slavePath().toStdString()}}}));
    peer.send(OpenRequest(3));
    peer.transmit("not for you", 3);
    EXPECT_EQ(peer.portList(), "1 ") << serverLog(); // all handled; COM1 is still free
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("COM17 is not served"))) << serverLog();
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("COM10000 is not served"))) << serverLog();
    EXPECT_FALSE(m_server->stderrText().contains(QStringLiteral("/dev/ttyS"))) << serverLog();
    EXPECT_FALSE(m_server->stderrText().contains(elsewhere.slavePath())) << serverLog();
    EXPECT_EQ(elsewhere.readFromPort(1, 200), QByteArray());
}

// "1.5" stop bits, which the setup dialog offers, run as the two-stop-bit setting and do not
// end the setup of the ports behind.
TEST_F(TarlinkServeLifecycle, OneAndAHalfStopBitsRunAsTwo)
{
    PtyPair second;
    ASSERT_TRUE(second.isValid());
    start({QStringLiteral("--com"), QStringLiteral("2=") + second.slavePath()});
    WirePeer peer;
    ASSERT_TRUE(peer.connectTo(m_port));
    peer.send(serialSetup({{0, {"9600,N,5,1.5", "0", "1"}}, {1, {"57600,N,8,1", "0", "2"}}}));
    peer.send(OpenRequest(0));
    peer.send(OpenRequest(1));
    ASSERT_EQ(peer.portList(), "") << serverLog();
    const struct termios first = termiosOf(m_pty);
    const struct termios next = termiosOf(second);
    EXPECT_TRUE(first.c_cflag & CSTOPB);
    EXPECT_EQ(cfgetospeed(&first), speed_t(B9600));
    EXPECT_EQ(cfgetospeed(&next), speed_t(B57600)) << serverLog();
    EXPECT_FALSE(next.c_cflag & CSTOPB);
    EXPECT_EQ(m_server->countInStderr(QStringLiteral("1.5 stop bits run as")), 1) << serverLog();
}

} // namespace
