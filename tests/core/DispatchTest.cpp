// The receive path by role and the send path, over a real loopback TCP connection between a
// control and a test peer that speaks the wire format.
#include "front/TarlinkParts.h"
#include "core/SharedState.h"
#include "corvanet/Tarlink.h"
#include "testing/RecordingHost.h"
#include "platform/Socket.h"
#include "protocol/Catalogue.h"
#include "protocol/Codec.h"
#include "support/Wait.h"
#include "support/WirePeer.h"
#include "support/RowName.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>

using namespace corvanet;
using testsupport::waitUntil;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// Gives the bytes the codec frames for a message, ready to be written to the peer socket as they
// are. The result of EncodeMessage is dereferenced, so only messages the codec encodes are passed
// here.
QByteArray encode(const protocol::Message& message)
{
    return QByteArray::fromStdString(*protocol::EncodeMessage(message));
}

// A control in the client role connected to a peer socket of the test.
class ClientDispatch : public ::testing::Test {
protected:
    // The order matters. The listener must be open before its port is given to the control, and
    // Connect is asynchronous. The fixture therefore waits first for the server side to see the
    // connection and then for the control to report Connected. Only after that is the host
    // cleared.
    void SetUp() override
    {
        control.InitProperties();
        control.setTerminalType("Client");
        // Port 0 lets the system pick a free port, which is read back with serverPort.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        control.setHostRemote("127.0.0.1");
        control.setPortRemote(server.serverPort());
        control.Connect();
        ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
        // The accepted socket is the test's end of the connection, and each test writes the wire
        // bytes through it with send.
        peer.reset(server.nextPendingConnection());
        ASSERT_TRUE(waitUntil([&] { return control.ConnectStatus() == Socket::Connected; }));
        // Clearing here means that each test sees only the message boxes its own traffic causes,
        // not any shown while connecting.
        host.clear();
    }

    void send(const QByteArray& bytes)
    {
        // flush pushes the bytes out at once, but the control still handles them only in its event
        // processing, which the tests' waits provide.
        peer->write(bytes);
        peer->flush();
    }

    RecordingHost host;
    Tarlink control {host};
    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
};

TEST_F(ClientDispatch, ReplyLandsInTheFieldSlotsAndTheClientState)
{
    // A port-list reply fills field slot 0 with its code and slot 1 with its data, spaces
    // included. It also fills sNumberOfPort, which the client accessor returns.
    send(encode(protocol::PortListReply("1 2 5 ")));
    ASSERT_TRUE(waitUntil([&] { return control.sNumberOfPort == "1 2 5 "; }));
    EXPECT_EQ(SharedState::instance().fieldSlots[0], "4");
    EXPECT_EQ(SharedState::instance().fieldSlots[1], "1 2 5 "); // field 1 keeps its spaces
    EXPECT_EQ(control.CliGetNumberOfPort(), "1 2 5 ");
}

TEST_F(ClientDispatch, MessagesArrivingByteByByteOrTogetherAreEachDispatched)
{
    const QByteArray first = encode(protocol::ReceivedDataReply(" ab ", 3));
    const QByteArray second = encode(protocol::SignalReply("True", "False", "True", "True", 3));
    const QByteArray third = encode(protocol::ReturnReply("42"));
    // The first message goes one byte at a time with a short settle after each, so the control
    // reads it as many partial pieces that must be joined before it is dispatched.
    for (char byte : first) {
        send(QByteArray(1, byte));
        testsupport::settle(1);
    }
    send(second + third); // coalesced
    // The wait targets the effect of the last message written. Once vReturn is 42, the two earlier
    // messages have been handled too.
    ASSERT_TRUE(waitUntil([&] { return control.vReturn == 42; }));
    EXPECT_EQ(control.CliGetvDataReceive(3), " ab ");
    EXPECT_TRUE(control.CliGetb_CD_On(3));
    EXPECT_FALSE(control.CliGetb_CTS_On(3));
    EXPECT_TRUE(control.CliGetb_DSR_On(3));
    EXPECT_TRUE(control.CliGetb_RI_On(3));
    EXPECT_TRUE(host.messageBoxes.isEmpty());
}

TEST_F(ClientDispatch, GarbageIsDroppedAndDoesNotBlockTheConnection)
{
    // Nothing frames garbage, so it may swallow what arrives with it; the messages written after
    // it are read afresh and the stream carries on normally.
    send(QByteArray("\x01\x02garbage without any delimiter at all \xff", 40));
    testsupport::settle(50); // the control reads the garbage on its own, as it came
    // Four port-list replies are sent, "0 " through "3 ". Only the last has to take effect, since
    // the garbage may swallow the ones near it.
    for (int i = 0; i < 4; ++i)
        send(encode(protocol::PortListReply(std::to_string(i) + " ")));
    ASSERT_TRUE(waitUntil([&] { return control.sNumberOfPort == "3 "; }));
    EXPECT_TRUE(host.messageBoxes.isEmpty());
}

TEST_F(ClientDispatch, ReceivedDataIsKeptUntilRead)
{
    // Both data replies are for port 0. The second is appended to the first rather than replacing
    // it.
    send(encode(protocol::ReceivedDataReply("first ", 0)) + encode(protocol::ReceivedDataReply("second", 0)));
    ASSERT_TRUE(waitUntil([&] { return control.vDataReceive[0] == "first second"; }));
    EXPECT_EQ(control.CliGetvDataReceive(0), "first second");
    // Reading the data through the accessor empties it, so a second read gives an empty string.
    EXPECT_EQ(control.CliGetvDataReceive(0), "");
}

TEST_F(ClientDispatch, AMessageWithAnEmptyRoleShowsTheInvalidRoleMessageOncePerArrival)
{
    control.SetPropertyTerminalType("");
    // Both messages arrive in one write. The test expects one invalid-role box for that arrival,
    // not one per message, and waits a further 50 ms so that a second box would have had time to
    // appear.
    send(encode(protocol::PortListReply("1 ")) + encode(protocol::PortListReply("2 ")));
    ASSERT_TRUE(waitUntil([&] { return !host.messageBoxes.isEmpty(); }));
    testsupport::settle(50);
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text,
              "Type of Terminal is not valid \rPlease change the TypeTerminal properties to Server or Client");
    EXPECT_EQ(control.sNumberOfPort, "");
}

TEST_F(ClientDispatch, AnUnknownRoleDropsMessagesSilentlyAndANewRoleTakesTheNextOne)
{
    // "SERVER" in capitals is not taken as either role, so the reply is dropped with no message.
    // The later "client" in lower case is taken as the client role.
    control.SetPropertyTerminalType("SERVER");
    send(encode(protocol::PortListReply("1 ")));
    testsupport::settle(100);
    EXPECT_EQ(control.sNumberOfPort, "");
    EXPECT_TRUE(host.messageBoxes.isEmpty());

    control.SetPropertyTerminalType("client");
    send(encode(protocol::PortListReply("2 ")));
    ASSERT_TRUE(waitUntil([&] { return control.sNumberOfPort == "2 "; }));
}

TEST_F(ClientDispatch, ANoticeReplyIsShownAndSerialSetupFalseWarns)
{
    send(encode(protocol::NoticeReply("hello there")));
    ASSERT_TRUE(waitUntil([&] { return host.messageBoxes.size() == 1; }));
    EXPECT_EQ(host.messageBoxes[0].text, "hello there");
    // The text "false" gives the port-unavailable warning, but "FALSE" gives no box at all, which
    // the count staying at 2 shows.
    send(encode(protocol::SerialSetupReply("false")));
    ASSERT_TRUE(waitUntil([&] { return host.messageBoxes.size() == 2; }));
    EXPECT_EQ(host.messageBoxes[1].text,
              "The port is not available! \rIt may be used by the other application\rPlease try different port!");
    send(encode(protocol::SerialSetupReply("FALSE")));
    testsupport::settle(100);
    EXPECT_EQ(host.messageBoxes.size(), 2);
}

// A bad reply is given as its raw fields, so that rows can hold values that the reply builders
// would not produce.
struct BadReplyCase {
    const char* name;
    protocol::Message message;
};

class BadPortReply : public ClientDispatch, public ::testing::WithParamInterface<BadReplyCase> {};

TEST_P(BadPortReply, ChangesNoClientVariable)
{
    send(encode(GetParam().message));
    // Messages are handled in the order they arrive. Once the sentinel shows in sNumberOfPort, the
    // bad message before it has been handled as well.
    send(encode(protocol::PortListReply("sentinel")));
    ASSERT_TRUE(waitUntil([&] { return control.sNumberOfPort == "sentinel"; }));
    // All 16 ports, 0 through 15, are checked so that a bad port number cannot have landed on any
    // of them.
    for (int k = 0; k < 16; ++k) {
        EXPECT_TRUE(control.vDataReceive[size_t(k)].isEmpty());
        EXPECT_FALSE(control.b_CD_On[size_t(k)]);
    }
}

// Each row carries a port field that is not a plain index from 0 to 15: one past the end, a
// negative number, a leading zero, or a word.
INSTANTIATE_TEST_SUITE_P(
    Replies, BadPortReply,
    ::testing::Values(BadReplyCase {"DataPort16", {"2", "x", "16"}}, BadReplyCase {"DataPortMinus1", {"2", "x", "-1"}},
                      BadReplyCase {"DataPortLeadingZero", {"2", "x", "03"}},
                      BadReplyCase {"SignalPort16", {"3", "True", "True", "True", "True", "16"}},
                      BadReplyCase {"SignalPortWord", {"3", "True", "True", "True", "True", "one"}}),
    testsupport::RowName());

TEST_F(ClientDispatch, ASignalFieldThatIsNoFlagLeavesThatLineAsItWas)
{
    control.b_CTS_On[4] = true;
    // The signal reply for port 4 has CD "True", CTS empty, DSR "1" and RI "0". The empty CTS
    // field leaves the true value preset above unchanged.
    send(encode({"3", "True", "", "1", "0", "4"}));
    ASSERT_TRUE(waitUntil([&] { return control.b_CD_On[4]; }));
    EXPECT_TRUE(control.b_CTS_On[4]);
    EXPECT_TRUE(control.b_DSR_On[4]);
    EXPECT_FALSE(control.b_RI_On[4]);
}

TEST_F(ClientDispatch, AccessorsAnswerABadIndexWithTheirMessage)
{
    control.vDataReceive[0] = "kept";
    // Each accessor call with a bad index shows its own box, three in all, and leaves the stored
    // data of port 0 as it was.
    EXPECT_FALSE(control.CliGetb_CD_On(16));
    EXPECT_FALSE(control.CliGetb_RI_On(-1));
    EXPECT_EQ(control.CliGetvDataReceive(16), "");
    ASSERT_EQ(host.messageBoxes.size(), 3);
    EXPECT_EQ(host.messageBoxes[0].text, "Please select the port number between 0 and 15 only!");
    EXPECT_EQ(control.vDataReceive[0], "kept");
}

TEST(SendPath, SendingWithoutAConnectionShowsTheMessageAndDisconnects)
{
    RecordingHost host;
    Tarlink control(host);
    control.InitProperties();
    control.setTerminalType("Server");
    // No connection was ever made, so the send fails at once while the role is server.
    control.SendTask();
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, "This Terminal or the other terminal is not connected OR\r"
                                         "This Terminal or the other terminal was disconnected");
    // Only the bits under 0x70 of the style are compared with the critical icon.
    EXPECT_EQ(host.messageBoxes[0].style & 0x70, Host::IconCritical);
    EXPECT_EQ(host.processPendingEventsCalls, 1); // the server's DisConnect ran
    EXPECT_EQ(control.ConnectStatus(), Socket::Closed);
}

// A control in the server role with a test peer connected to it.
TEST(ServerDispatch, ARequestReachesTheServerOperationAndItsReplyComesBack)
{
    RecordingHost host;
    Tarlink control(host);
    control.InitProperties();
    control.setTerminalType("Server");
    control.SetPropertyPortLocal(0); // any free port
    // With port 0 the system chooses the port. The real one is read from the core's socket,
    // because PortLocal still holds 0.
    control.BeServer();
    testsupport::WirePeer peer;
    ASSERT_TRUE(peer.connectTo(quint16(CoreOf(control).tcpTarlink().localPort())));
    ASSERT_TRUE(waitUntil([&] { return control.ConnectStatus() == Socket::Connected; }));

    peer.send(protocol::PortListRequest());
    // The reply to a port-list request carries code "4" and has exactly two fields. The field
    // slots are checked after the exchange.
    const protocol::Message reply = peer.waitForCode("4");
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(SharedState::instance().fieldSlots[0], "10");
    EXPECT_EQ(SharedState::instance().fieldSlots[1], "asdf");
}

} // namespace
