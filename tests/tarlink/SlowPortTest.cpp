// A port whose device takes no data (a pty nobody reads, as a real port held by CTS) behind a
// running "tarlink serve": the server holds that port's data and goes on reading the socket, so
// the other ports and every request are carried out meanwhile; a client that takes line reports
// is told to pause the full port alone; a close, or a client that leaves, discards what waits
// and the next client is served at once, on both faces.

#include "support/PtyPair.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::waitUntil;
using testsupport::WirePeer;

// Port 0 is COM3 (its device takes nothing until a test reads it), port 1 is COM5.
constexpr int kStuck = 0;
constexpr int kOther = 1;

QByteArray Letters(qsizetype size)
{
    QByteArray data(size, 'a');
    for (qsizetype k = 0; k < size; ++k)
        data[k] = char('a' + k % 26);
    return data;
}

class SlowPort : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_com3.isValid() && m_com5.isValid());
        m_server = std::make_unique<TarlinkProcess>(
            TarlinkProcess::serveArguments(0, {{3, m_com3.slavePath()}, {5, m_com5.slavePath()}})
            << QStringLiteral("--rfc2217") << QStringLiteral("0=3"));
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << log();
        m_peer = connectClient();
        ASSERT_TRUE(m_peer);
    }

    // A client of our format with COM3 and COM5 open as ports 0 and 1.
    std::unique_ptr<WirePeer> connectClient()
    {
        for (QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
            auto peer = std::make_unique<WirePeer>();
            if (!peer->connectTo(m_port, int(deadline.remainingTime())))
                continue;
            std::array<PortSerialFields, kPortCount> ports;
            ports.fill({"115200,N,8,1", "0", "1"});
            ports[kStuck].comPort = "3";
            ports[kOther].comPort = "5";
            peer->send(SerialSetupRequest(ports));
            peer->send(OpenRequest(kStuck));
            peer->send(OpenRequest(kOther));
            if (peer->portList(10000) == "")
                return peer;
        }
        return nullptr;
    }

    std::string log() { return m_server->stderrText().toStdString(); }

    PtyPair m_com3;
    PtyPair m_com5;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
    std::unique_ptr<WirePeer> m_peer;
};

TEST_F(SlowPort, OtherPortsAndRequestsGoOnAndACloseDiscardsWhatWaits)
{
    const QByteArray stuck = Letters(256 * 1024);
    m_peer->transmit(stuck, kStuck);

    // Another port's data and a listing are carried out while COM3 holds its data.
    m_peer->transmit("to COM5", kOther);
    EXPECT_EQ(m_com5.readFromPort(7, 10000), QByteArray("to COM5"));
    EXPECT_EQ(m_peer->portList(10000), "");

    // The close of the stuck port is carried out too, and discards what waited for it.
    m_peer->send(CloseRequest(kStuck));
    EXPECT_EQ(m_peer->portList(10000), "3 ") << log();
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("bytes its device had not taken: discarded"))) << log();
    const QByteArray reached = m_com3.readFromPort(1, 500);
    EXPECT_LT(reached.size(), stuck.size());
    EXPECT_TRUE(stuck.startsWith(reached)) << "COM3 got bytes out of order";
    testsupport::settle(300);
    EXPECT_EQ(m_com3.readAvailable(), QByteArray()) << "bytes reached COM3 after its close";
}

// A client that takes line reports is told to pause a full port (CTS "False") and, once its
// device took the data, to go on: nothing is lost or reordered.
TEST_F(SlowPort, AFullPortIsReportedPausedUntilItsDeviceTookTheData)
{
    m_peer->send(SignalRequest(true, kStuck));
    const QByteArray data = Letters(512 * 1024);
    m_peer->transmit(data, kStuck);
    const Message paused = m_peer->waitForCode("3", 1, 10000);
    ASSERT_EQ(paused.size(), 6u) << log();
    EXPECT_EQ(paused[2], "False");
    EXPECT_EQ(paused[5], "0");

    QByteArray received;
    waitUntil([&] {
        received += m_com3.readFromPort(1, 10);
        return received.size() >= data.size();
    }, 30000);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data) << "the bytes differ";
    // The report that ends the pause shows the states in force (a pty has no CTS: "False").
    const Message resumed = m_peer->waitForCode("3", 2, 10000);
    EXPECT_EQ(resumed.size(), 6u) << log();
}

// A client leaves while a port holds its data (also one that kept sending to the full port until
// the server stopped reading its socket): its ports close, discarding what waits, and the next
// client is served at once.
struct LeaveCase {
    const char* name;
    qsizetype bytes;
    bool abrupt; // reset instead of an orderly close
};

class SlowPortLeave : public SlowPort, public testing::WithParamInterface<LeaveCase> {};

TEST_P(SlowPortLeave, TheNextClientIsServedAtOnce)
{
    const QByteArray data = Letters(GetParam().bytes);
    for (qsizetype at = 0; at < data.size(); at += 64 * 1024)
        m_peer->transmit(data.mid(at, 64 * 1024), kStuck);
    // What the client wrote has reached the server (or its socket is full).
    waitUntil([&] { return m_peer->socket().bytesToWrite() == 0; }, 3000);
    if (GetParam().abrupt)
        m_peer->reset();
    else
        m_peer->disconnect();
    ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("client disconnected"), 1, 10000)) << log();
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("bytes its device had not taken: discarded"))) << log();
    auto next = connectClient();
    EXPECT_TRUE(next) << log();
}

INSTANTIATE_TEST_SUITE_P(Serve, SlowPortLeave,
                         testing::Values(LeaveCase {"WhileThePortHoldsData", 256 * 1024, false},
                                         LeaveCase {"PastTheHoldLimit", 6 * 1024 * 1024, true}),
                         testsupport::RowName());

// The RFC 2217 face: a client that leaves a stuck port's data behind does not hold up the next.
TEST_F(SlowPort, TheNextRfc2217ClientIsServedAtOnce)
{
    m_peer->disconnect(); // COM3 is free for the other face
    ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("client disconnected"))) << log();
    const quint16 rfc2217 = m_server->rfc2217Port(3);
    ASSERT_NE(rfc2217, 0) << log();

    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, rfc2217);
    ASSERT_TRUE(first.waitForConnected(5000));
    const QByteArray data = Letters(1024 * 1024); // no IAC byte: all of it is data
    first.write(data);
    waitUntil([&] { return first.bytesToWrite() == 0; }, 3000);
    first.abort(); // the client's process ends

    // The second client's bytes reach COM3 soon, behind at most what the first one left there.
    QTcpSocket second;
    QByteArray received;
    const bool served = waitUntil([&] {
        if (second.state() == QAbstractSocket::UnconnectedState) {
            second.connectToHost(QHostAddress::LocalHost, rfc2217);
            if (second.waitForConnected(1000))
                second.write("HELLO");
        }
        received += m_com3.readAvailable();
        return received.endsWith("HELLO");
    }, 15000);
    EXPECT_TRUE(served) << "the second RFC 2217 client was not served; COM3 got " << received.size() << " bytes\n"
                        << log();
}

} // namespace
