// A COM number that a client of "tarlink serve" held is free again once that holding ended, on
// every way the holding can end: the next client opens it. Each case ends with the same check,
// in the order that shows a claim left behind: the next client first opens another COM on the
// port the earlier client had used, then the freed COM on a second port.

#include "support/PluggableDevice.h"
#include "support/PtyPair.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PluggableDevice;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::waitUntil;
using testsupport::WirePeer;

// A client's setup with port 0 on COM `com0` and port 1 on COM `com1`.
std::array<PortSerialFields, kPortCount> PortsOn(int com0, int com1)
{
    return testsupport::SetupOfPorts({com0, com1}, "9600,N,8,1");
}

// "tarlink serve" with COM2 on a pty and COM3 on a pluggable device, which its RFC 2217 face
// serves as well.
class ComClaims : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_com3 = std::make_unique<PluggableDevice>(m_folder.filePath(QStringLiteral("com3")));
        m_server = std::make_unique<TarlinkProcess>(
            TarlinkProcess::serveArguments(0, {{2, m_com2.slavePath()}, {3, m_com3->link()}})
            << QStringLiteral("--rfc2217") << QStringLiteral("0=3"));
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
        m_rfc2217Port = m_server->rfc2217Port(3);
        ASSERT_NE(m_rfc2217Port, 0) << m_server->stderrText().toStdString();
    }

public:
    PluggableDevice& com3() { return *m_com3; }
    TarlinkProcess& server() { return *m_server; }
    quint16 rfc2217Port() const { return m_rfc2217Port; }

    // A client of our format, connected. A server that has just seen a client go may not
    // listen yet for a moment: a refused attempt is made again.
    std::unique_ptr<WirePeer> connect()
    {
        std::unique_ptr<WirePeer> peer;
        EXPECT_TRUE(waitUntil([&] {
            peer = std::make_unique<WirePeer>();
            return peer->connectTo(m_port);
        }, 15000)) << m_server->stderrText().toStdString();
        return peer;
    }

    // The client leaves; true once the server has seen it go (and so closes its ports before it
    // reads the next client's requests).
    bool leave(WirePeer& peer)
    {
        const int before = m_server->countInStderr(QStringLiteral("client disconnected"));
        peer.disconnect();
        return m_server->waitForStderr(QStringLiteral("client disconnected"), before + 1);
    }

protected:
    // The check every case ends with: a new client opens COM2 on port 0 and then COM3 on port 1,
    // and both are its own: nothing is refused and its bytes reach COM3's device.
    void expectNextClientOpensCom3()
    {
        auto next = connect();
        ASSERT_TRUE(next);
        next->send(SerialSetupRequest(PortsOn(2, 3)));
        next->send(OpenRequest(0));
        next->send(OpenRequest(1));
        EXPECT_EQ(next->portList(), "") << "COM2 and COM3 are held by this client now";
        EXPECT_TRUE(next->withCode("1").empty()) << m_server->stderrText().toStdString();
        next->transmit("to COM3", 1);
        EXPECT_EQ(m_com3->pty().readFromPort(7), QByteArray("to COM3")) << m_server->stderrText().toStdString();
    }

    QTemporaryDir m_folder;
    PtyPair m_com2;
    std::unique_ptr<PluggableDevice> m_com3;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
    quint16 m_rfc2217Port = 0;
};

// A client had port 0 on COM3, then moved it to COM2 and port 1 to COM3 while port 0 was
// still open (both refused, COM3 being its own port 0's), and left. The next client opened
// port 0 on COM2 and was refused COM3 on port 1 "in use by a Tarlink client".
TEST_F(ComClaims, AClientThatMovedItsPortsLeavesCom3Free)
{
    auto first = connect();
    ASSERT_TRUE(first);
    first->send(SerialSetupRequest(PortsOn(3, 5)));
    first->send(OpenRequest(0));
    ASSERT_EQ(first->portList(), "2 ");
    first->send(SerialSetupRequest(PortsOn(2, 3)));
    first->send(OpenRequest(0));
    first->send(OpenRequest(1));
    first->portList();
    // Port 0 stays on COM3 (an open port keeps its device), is open already, and port 1 finds
    // COM3 taken.
    EXPECT_EQ(first->withCode("1").size(), 3u) << m_server->stderrText().toStdString();
    ASSERT_TRUE(leave(*first)) << m_server->stderrText().toStdString();

    expectNextClientOpensCom3();
}

// The ways a client's holding of COM3 ends. Each leaves the server with no client.
struct HoldingCase {
    const char* name;
    std::function<void(ComClaims&)> hold;
};

class ComClaimsAfter : public ComClaims, public testing::WithParamInterface<HoldingCase> {};

// A client with port 0 on COM3, open, receiving, told of its device's comings and goings.
std::unique_ptr<WirePeer> HolderOfCom3(ComClaims& test)
{
    auto peer = test.connect();
    if (!peer)
        return nullptr;
    peer->send(SerialSetupRequest(PortsOn(3, 5)));
    peer->send(OpenRequest(0));
    peer->send(RxRequest(true, 0));
    EXPECT_EQ(peer->portList(), "2 ");
    return peer;
}

// An RFC 2217 client of COM3, once its session has begun (the server's Telnet offers came).
std::unique_ptr<QTcpSocket> Rfc2217ClientOfCom3(ComClaims& test)
{
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, test.rfc2217Port());
    EXPECT_TRUE(waitUntil([&] { return client->bytesAvailable() > 0; })) << test.server().stderrText().toStdString();
    return client;
}

const HoldingCase kHoldingCases[] = {
    {"ClosedByItsClient",
     [](ComClaims& test) {
         auto holder = HolderOfCom3(test);
         ASSERT_TRUE(holder);
         holder->send(CloseRequest(0));
         ASSERT_EQ(holder->portList(), "2 3 ");
         ASSERT_TRUE(test.leave(*holder));
     }},
    {"ClosedWithItsClientsConnection",
     [](ComClaims& test) {
         auto holder = HolderOfCom3(test);
         ASSERT_TRUE(holder);
         ASSERT_TRUE(test.leave(*holder));
     }},
    {"AnOpenThatFailed",
     [](ComClaims& test) {
         test.com3().unplug();
         QFile::remove(test.com3().link());
         auto holder = test.connect();
         ASSERT_TRUE(holder);
         holder->send(SerialSetupRequest(PortsOn(3, 5)));
         holder->send(OpenRequest(0));
         holder->portList();
         ASSERT_EQ(holder->withCode("1").size(), 1u) << "the open of a missing device is refused";
         test.com3().plugIn();
         ASSERT_TRUE(test.leave(*holder));
     }},
    {"ReopenedWhenItsDeviceCameBack",
     [](ComClaims& test) {
         auto holder = HolderOfCom3(test);
         ASSERT_TRUE(holder);
         test.com3().unplug();
         ASSERT_FALSE(holder->waitForCode("6", 1).empty()) << "lost";
         test.com3().plugIn();
         ASSERT_FALSE(holder->waitForCode("6", 2).empty()) << "back";
         ASSERT_TRUE(test.leave(*holder));
     }},
    {"ItsClientLeftWhileTheDeviceWasAway",
     [](ComClaims& test) {
         auto holder = HolderOfCom3(test);
         ASSERT_TRUE(holder);
         test.com3().unplug();
         ASSERT_FALSE(holder->waitForCode("6", 1).empty()) << "lost";
         ASSERT_TRUE(test.leave(*holder));
         // The device comes back to a server whose client has gone: nobody waits for it, so
         // nothing opens it in the rounds a wait would take.
         test.com3().plugIn();
         testsupport::settle(3 * 500);
         EXPECT_FALSE(test.server().stderrText().contains(QStringLiteral("COM3 is back")))
             << test.server().stderrText().toStdString();
     }},
    {"AnRfc2217ClientLeft",
     [](ComClaims& test) {
         auto client = Rfc2217ClientOfCom3(test);
         client->disconnectFromHost();
         ASSERT_TRUE(test.server().waitForStderr(
             QStringLiteral("RFC 2217 client on port %1 disconnected").arg(test.rfc2217Port())))
             << test.server().stderrText().toStdString();
     }},
    {"AnRfc2217SessionEndedByDataForItsAwayDevice",
     [](ComClaims& test) {
         auto client = Rfc2217ClientOfCom3(test);
         test.com3().unplug();
         ASSERT_TRUE(test.server().waitForStderr(QStringLiteral("COM3 lost its device")))
             << test.server().stderrText().toStdString();
         client->write("for nobody");
         EXPECT_TRUE(waitUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }))
             << "the session ends";
         test.com3().plugIn();
     }},
};

TEST_P(ComClaimsAfter, TheNextClientOpensTheCom)
{
    GetParam().hold(*this);
    if (HasFatalFailure())
        return;
    expectNextClientOpensCom3();
}

INSTANTIATE_TEST_SUITE_P(Cases, ComClaimsAfter, testing::ValuesIn(kHoldingCases), testsupport::RowName());

} // namespace
