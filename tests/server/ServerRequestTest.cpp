// A server control driven over real loopback TCP by a raw wire peer, with ptys as its serial
// devices: opening, settings, transmitting, receive reports, closing, the port listing, ports
// out of range, and a second client.

#include "front/TarlinkParts.h"
#include "ServerFixture.h"

#include "platform/DeviceSerialPort.h"
#include "protocol/Conversions.h"
#include "protocol/Notices.h"
#include "support/RowName.h"

#include <termios.h>

namespace servertest {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;

// Returns the 256 byte values 0x00 to 0xFF in ascending order, so a transfer that drops, changes
// or stops at any single value fails the comparison.
QByteArray allByteValues()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// Bytes that vary, with the delimiter text now and then.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size);
    // Every 997th step puts the delimiter text ahead of that step's byte, so the loop can
    // overshoot by up to seven bytes. For example, pattern(5) builds "Quiv48" plus one byte (seven
    // bytes) in step 0 and is then cut back to "Quiv4".
    for (qsizetype i = 0; bytes.size() < size; ++i) {
        if (i % 997 == 0)
            bytes.append("Quiv48");
        bytes.append(char((i * 31 + 7) & 0xFF));
    }
    // Cuts the overshoot of the last step, so the result is exactly `size` bytes long.
    bytes.truncate(size);
    return bytes;
}

struct DataCase {
    const char* name;
    QByteArray data;
};

// Shared by Transmit and ReceiveReport, so both directions are checked with the same payloads,
// including one that is nothing but the delimiter.
const auto kDataCases = testing::Values(DataCase{"Spaces", "  two  spaces  "},
                                        DataCase{"AllByteValues", allByteValues()},
                                        DataCase{"HoldsTheDelimiter", "abQuiv48cdQuiv48"},
                                        DataCase{"OnlyTheDelimiter", "Quiv48"},
                                        DataCase{"TwentyThousandBytes", pattern(20000)});

// --- Transmit ---

class Transmit : public ServerControlTest, public testing::WithParamInterface<DataCase> {};

TEST_P(Transmit, EveryByteReachesTheDevice)
{
    const QByteArray& data = GetParam().data;
    PtyPair& pty = plugPty(comOf(0));
    ASSERT_TRUE(openPort(0));

    m_peer.transmit(data, 0);
    // Reads exactly data.size() bytes from the pty within the given bound, so a payload the server
    // writes in several pieces still compares as one.
    EXPECT_EQ(pty.readFromPort(int(data.size()), 10000), data);
    EXPECT_TRUE(m_control->bSuccess);
}

INSTANTIATE_TEST_SUITE_P(Server, Transmit, kDataCases, testsupport::RowName());

// --- Receive reports ---

class ReceiveReport : public ServerControlTest, public testing::WithParamInterface<DataCase> {};

TEST_P(ReceiveReport, DataReadOnThePortArrivesWholeOnItsPort)
{
    const QByteArray& data = GetParam().data;
    PtyPair& pty = plugPty(comOf(2));
    ASSERT_TRUE(openPort(2));
    // The barrier makes the server handle the report request before any byte reaches the pty.
    m_peer.send(RxRequest(true, 2));
    barrier();

    pty.writeToPort(data);
    EXPECT_EQ(m_peer.waitForData(2, data.size()), data);
    // A reply "2" has three fields: code, data and port. If the data were split at a delimiter
    // inside it, the reply would gain fields, or field 2 would hold a piece of the data.
    for (const Message& reply : m_peer.withCode("2")) {
        ASSERT_EQ(reply.size(), 3u);
        EXPECT_EQ(reply[2], "2"); // a piece cut at the delimiter would name another "port"
    }
    // The server keeps what it read, too.
    EXPECT_EQ(m_control->vDataReceive[2], QString::fromLatin1(data));
}

INSTANTIATE_TEST_SUITE_P(Server, ReceiveReport, kDataCases, testsupport::RowName());

TEST_F(ServerControlTest, LongDataGoesInSeveralMessages)
{
    const QByteArray data = pattern(50000);
    PtyPair& pty = plugPty(comOf(0));
    ASSERT_TRUE(openPort(0));
    pty.writeToPort(data); // reports are off: it waits in the port
    // Waits until all 50000 bytes sit in the component's input buffer, so the request below finds
    // them in one sweep.
    ASSERT_TRUE(waitUntil([&] { return component(0).inBufferCount() == data.size(); }));

    m_peer.send(RxRequest(true, 0)); // one sweep now reads all of it at once
    EXPECT_EQ(m_peer.waitForData(0, data.size()), data);
    const auto replies = m_peer.withCode("2");
    // This is the rounded-up quotient, the fewest messages that could carry the data at
    // kMaxScrambleInput each. Each message also holds a code and a port, so more may be needed.
    EXPECT_GE(replies.size(), size_t((data.size() + kMaxScrambleInput - 1) / kMaxScrambleInput));
    for (const Message& reply : replies)
        EXPECT_LE(JoinFields(reply, kDelimiter).size(), kMaxScrambleInput);
    // The link must stay connected after the burst, and no message box may have been raised on the
    // host.
    EXPECT_TRUE(CoreOf(*m_control).tcpTarlink().state() == corvanet::Socket::Connected);
    EXPECT_TRUE(m_host.messageBoxes.isEmpty());
}

TEST_F(ServerControlTest, ReceivedDataIsAppendedAndKeptAtMostOneMebibyte)
{
    PtyPair& pty = plugPty(comOf(0));
    ASSERT_TRUE(openPort(0));
    m_peer.send(RxRequest(true, 0));
    barrier();

    pty.writeToPort("one");
    // waitForData counts everything received on port 0 so far, so the second wait asks for 6
    // bytes: "one" plus "two".
    m_peer.waitForData(0, 3);
    pty.writeToPort("two");
    m_peer.waitForData(0, 6);
    EXPECT_EQ(m_control->vDataReceive[0], QStringLiteral("onetwo"));

    const qsizetype limit = corvanet::ClientState::kReceiveLimit;
    // Writes limit + 1000 more bytes, so the total received is 6 + limit + 1000. Keeping at most
    // `limit` of them drops "onetwo" and the first 1000 bytes of `more`.
    const QByteArray more = pattern(limit + 1000);
    pty.writeToPort(more);
    // The larger bound leaves time for about a mebibyte to cross the pty and the socket.
    ASSERT_EQ(m_peer.waitForData(0, 6 + more.size(), 60000).size(), 6 + more.size());
    const QString& kept = m_control->vDataReceive[0];
    EXPECT_EQ(kept.size(), limit);
    EXPECT_TRUE(kept == QString::fromLatin1(more.right(limit))); // the oldest bytes went
}

TEST_F(ServerControlTest, InputLengthLimitsEachReportAndTheRestFollows)
{
    PtyPair& pty = plugPty(comOf(0));
    ASSERT_TRUE(openPort(0));
    // Sets port 0's input length to 4, which the next check reads back.
    m_peer.send(AdvancedSettingsRequest(1024, 512, 4, true, false, 0));
    m_peer.send(RxRequest(true, 0));
    barrier();
    EXPECT_EQ(component(0).inputLen(), 4);

    pty.writeToPort("abcdefghij");
    EXPECT_EQ(m_peer.waitForData(0, 10), QByteArray("abcdefghij"));
    const auto replies = m_peer.withCode("2");
    // Ten bytes at no more than four per report need at least three reports (4, 4, 2).
    EXPECT_GE(replies.size(), 3u);
    for (const Message& reply : replies)
        EXPECT_LE(reply[1].size(), 4u);
}

TEST_F(ServerControlTest, ReportsReachOpenPortsBehindClosedOnes)
{
    // Reports are asked for port 0 only, which is closed; the sweep still covers port 5.
    PtyPair& pty = plugPty(comOf(5));
    ASSERT_TRUE(openPort(5));
    // The request names only port 0, yet port 5's data must arrive, so reports are not limited to
    // the port named in the request.
    m_peer.send(RxRequest(true, 0));
    barrier();

    pty.writeToPort("behind");
    EXPECT_EQ(m_peer.waitForData(5, 6), QByteArray("behind"));
}

TEST_F(ServerControlTest, NoTimerRunsWhileNoPortHasData)
{
    PtyPair& pty = plugPty(comOf(0));
    ASSERT_TRUE(openPort(0));
    m_peer.send(RxRequest(true, 0));
    barrier();
    // The timer is checked both before any data and after a delivered report. It stays inactive
    // both times, so the report does not depend on it running.
    EXPECT_FALSE(CoreOf(*m_control).tmrTarlink().isActive());

    pty.writeToPort("tick");
    EXPECT_EQ(m_peer.waitForData(0, 4), QByteArray("tick"));
    barrier();
    EXPECT_FALSE(CoreOf(*m_control).tmrTarlink().isActive());
}

TEST_F(ServerControlTest, NoReportsWhileSwitchedOff)
{
    PtyPair& pty = plugPty(comOf(0));
    ASSERT_TRUE(openPort(0));
    m_peer.send(RxRequest(true, 0));
    // On, then off: the later request must win.
    m_peer.send(RxRequest(false, 0));
    barrier();

    pty.writeToPort("quiet");
    // All five bytes of "quiet" wait in the input buffer. The barrier after it gives the server a
    // chance to send anything before the check that nothing was sent.
    ASSERT_TRUE(waitUntil([&] { return component(0).inBufferCount() == 5; }));
    barrier();
    EXPECT_TRUE(m_peer.withCode("2").empty());

    m_peer.send(RxRequest(true, 0)); // what waited is reported once reports are on again
    EXPECT_EQ(m_peer.waitForData(0, 5), QByteArray("quiet"));
}

// --- Settings ---

struct SettingsCase {
    const char* name;
    bool openFirst;
};

class SerialSettings : public ServerControlTest, public testing::WithParamInterface<SettingsCase> {};

TEST_P(SerialSettings, ReachTheDevice)
{
    PtyPair& pty = plugPty(comOf(0));
    // openFirst decides whether the setup arrives before or after the open. In both orders the
    // device must end up with it.
    if (GetParam().openFirst) {
        ASSERT_TRUE(openPort(0));
    }
    m_peer.send(SerialSetup(0, "9600,E,7,2"));
    if (!GetParam().openFirst) {
        ASSERT_TRUE(openPort(0));
    }
    barrier();

    // The component keeps the full text, but a pty can only show the speed and the two stop bits
    // (CSTOPB).
    EXPECT_EQ(component(0).settings(), QStringLiteral("9600,E,7,2"));
    // A pty keeps the speed and the stop bits (it is always 8 bits without parity).
    struct termios tio {};
    ASSERT_EQ(tcgetattr(pty.masterFd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
}

INSTANTIATE_TEST_SUITE_P(Server, SerialSettings,
                         testing::Values(SettingsCase{"WhileOpen", true}, SettingsCase{"BeforeOpen", false}),
                         testsupport::RowName());

TEST_F(ServerControlTest, SerialSetupStopsAtTheFirstRefusal)
{
    // Each port takes three fields from index 1: its settings text at 1 + 3 * port, then its
    // handshaking text. So port 3's settings sit at index 10 and its handshaking at index 11.
    Message setup = SerialSetup();
    setup[1 + 3 * 3 + 1] = ""; // no handshaking text for port 3
    setup[1 + 3 * 2] = "4800,N,8,1";
    setup[1 + 3 * 3] = "2400,N,8,1";
    setup[1 + 3 * 4] = "1200,N,8,1";
    m_peer.send(setup);
    barrier();
    EXPECT_EQ(component(2).settings(), QStringLiteral("4800,N,8,1"));
    // Port 3's settings text comes before its handshaking text, so the settings are already
    // applied when the empty handshaking refuses the setup. Port 4 keeps its default.
    EXPECT_EQ(component(3).settings(), QStringLiteral("2400,N,8,1")); // set before the refusal
    EXPECT_EQ(component(4).settings(), QStringLiteral("115200,N,8,1"));
}

TEST_F(ServerControlTest, APortsRefusedSetupSkipsThatPortAloneAndIsAnsweredFalse)
{
    Message setup = SerialSetup();
    setup[1 + 3 * 2] = "4800,N,8,1";
    setup[1 + 3 * 3] = "2400,Q,8,1"; // no such parity
    setup[1 + 3 * 4] = "1200,N,8,1";
    // Counts replies before sending, so the three asserted below are only the ones this setup
    // caused.
    const size_t before = m_peer.received().size();
    m_peer.send(setup);
    barrier();
    EXPECT_EQ(component(2).settings(), QStringLiteral("4800,N,8,1"));
    EXPECT_EQ(component(3).settings(), QStringLiteral("115200,N,8,1"));
    EXPECT_EQ(component(4).settings(), QStringLiteral("1200,N,8,1"));
    ASSERT_EQ(m_peer.received().size(), before + 3); // the reason, the refusal, then the listing
    const Message reason = m_peer.received()[before];
    ASSERT_EQ(reason.size(), 2u);
    EXPECT_EQ(reason[0], "6");
    // rfind at position 0 tests that the reason starts with the refusal notice for port 3's
    // device, with an empty detail.
    EXPECT_EQ(reason[1].rfind(corvanet::protocol::RefusedNotice(component(3).commPort(), 3, "setup", ""), 0), 0u) << reason[1];
    EXPECT_NE(reason[1].find("Q"), std::string::npos) << "the reason names what was refused: " << reason[1];
    EXPECT_EQ(m_peer.received()[before + 1], (Message {"1", "False"}));
}

// --- Open, close, listing ---

TEST_F(ServerControlTest, ListingShowsFreePortsOnly)
{
    // The listing shows free ports one higher than their index: comOf(1) appears as "2" and
    // comOf(4) as "5". Each entry ends with a space.
    plugPty(comOf(1));
    plugPty(comOf(4));
    EXPECT_EQ(m_peer.portList(), "2 5 ");

    ASSERT_TRUE(openPort(1));
    EXPECT_TRUE(m_control->bSuccess);
    EXPECT_EQ(m_peer.portList(), "5 "); // a port in use is not listed

    m_peer.send(CloseRequest(1));
    EXPECT_EQ(m_peer.portList(), "2 5 ");
    EXPECT_FALSE(component(1).portOpen());
    EXPECT_TRUE(m_control->bSuccess);
}

TEST_F(ServerControlTest, ListingIsEmptyWhenNoPortIsFree)
{
    // No pty is plugged, so there is no entry and no trailing space.
    EXPECT_EQ(m_peer.portList(), "");
}

TEST_F(ServerControlTest, ClosedPortIsNoLongerReported)
{
    PtyPair& closed = plugPty(comOf(1));
    PtyPair& open = plugPty(comOf(0));
    ASSERT_TRUE(openPort(0));
    ASSERT_TRUE(openPort(1));
    m_peer.send(RxRequest(true, 0));
    m_peer.send(RxRequest(true, 1));
    m_peer.send(CloseRequest(1));
    barrier();

    // The pty of the closed port gets data first. Once "marker" has arrived on port 0 and the
    // barrier has passed, the server has had time to report the closed port's data if it were
    // going to.
    closed.writeToPort("late");
    open.writeToPort("marker");
    EXPECT_EQ(m_peer.waitForData(0, 6), QByteArray("marker"));
    barrier();
    EXPECT_TRUE(m_peer.dataOf(1).isEmpty());
}

// Why COM1 cannot be opened for port 0.
enum class Refusal { MissingDevice, HeldByAnotherProgram, AlreadyOpen };

struct RefusedOpenCase {
    const char* name;
    Refusal why;
};

class RefusedOpen : public ServerControlTest, public testing::WithParamInterface<RefusedOpenCase> {};

TEST_P(RefusedOpen, LeavesBSuccessFalseAndAnswersFalse)
{
    // The holder keeps COM1 open through a second DeviceSerialPort until the test ends.
    std::unique_ptr<corvanet::DeviceSerialPort> holder;
    switch (GetParam().why) {
    case Refusal::MissingDevice:
        break; // COM1 names no device
    case Refusal::HeldByAnotherProgram:
        plugPty(comOf(0));
        holder = std::make_unique<corvanet::DeviceSerialPort>();
        holder->setCommPort(comOf(0));
        holder->setPortOpen(true);
        break;
    case Refusal::AlreadyOpen:
        plugPty(comOf(0));
        ASSERT_TRUE(openPort(0));
        break;
    }
    barrier();
    // Set to true so that a change to false shows the open request was handled.
    m_control->bSuccess = true;
    const size_t before = m_peer.received().size();

    m_peer.send(OpenRequest(0));
    ASSERT_TRUE(waitUntil([&] { return !m_control->bSuccess; }));
    barrier();
    // The client is told why, then refused (reply "1" "False"), then the listing comes.
    ASSERT_EQ(m_peer.received().size(), before + 3);
    const Message reason = m_peer.received()[before];
    ASSERT_EQ(reason.size(), 2u);
    EXPECT_EQ(reason[0], "6");
    // ReadNotice parses the reason text. It must be a refusal naming port 0.
    EXPECT_EQ(int(corvanet::protocol::ReadNotice(reason[1]).kind), int(corvanet::protocol::NoticeKind::Refused)) << reason[1];
    EXPECT_EQ(corvanet::protocol::ReadNotice(reason[1]).port, 0) << reason[1];
    EXPECT_EQ(m_peer.received()[before + 1], (Message {"1", "False"}));
}

INSTANTIATE_TEST_SUITE_P(Server, RefusedOpen,
                         testing::Values(RefusedOpenCase{"MissingDevice", Refusal::MissingDevice},
                                         RefusedOpenCase{"HeldByAnotherProgram", Refusal::HeldByAnotherProgram},
                                         RefusedOpenCase{"AlreadyOpen", Refusal::AlreadyOpen}),
                         testsupport::RowName());

// --- Ports out of range ---

struct OutOfRangeCase {
    const char* name;
    Message request;
};

class PortOutOfRange : public ServerControlTest, public testing::WithParamInterface<OutOfRangeCase> {};

TEST_P(PortOutOfRange, FailsWithoutTouchingAnyPort)
{
    PtyPair& pty = plugPty(comOf(0));
    ASSERT_TRUE(openPort(0));
    // Set to true so that a change to false shows the out-of-range request was handled.
    m_control->bSuccess = true;

    m_peer.send(GetParam().request);
    ASSERT_TRUE(waitUntil([&] { return !m_control->bSuccess; }));
    m_peer.transmit("ok", 0);
    // Reads two bytes: they must be "ok", so no byte of the rejected request reached port 0 ahead
    // of it.
    EXPECT_EQ(pty.readFromPort(2), QByteArray("ok")); // nothing was written before it
    // Checks components 0 through 16; only the one opened above may be open.
    for (int k = 0; k <= 16; ++k)
        EXPECT_EQ(component(k).portOpen(), k == 0) << "component " << k;
}

INSTANTIATE_TEST_SUITE_P(Server, PortOutOfRange,
                         testing::Values(OutOfRangeCase{"TransmitOnPort16", TransmitRequest("x", 16)},
                                         OutOfRangeCase{"TransmitOnPortMinus1", TransmitRequest("x", -1)},
                                         OutOfRangeCase{"RtsOnPort16", RtsRequest(true, 16)},
                                         OutOfRangeCase{"DtrOnPortMinus1", DtrRequest(false, -1)},
                                         OutOfRangeCase{"OpenPort16", OpenRequest(16)},
                                         OutOfRangeCase{"ClosePortMinus1", CloseRequest(-1)},
                                         OutOfRangeCase{"ClosePort16", CloseRequest(16)}),
                         testsupport::RowName());

TEST_F(ServerControlTest, TransmitOnAClosedPortFails)
{
    plugPty(comOf(0));
    // Nothing opened port 0, so the send must turn bSuccess false even though a pty is plugged.
    m_control->bSuccess = true;
    m_peer.transmit("x", 0);
    EXPECT_TRUE(waitUntil([&] { return !m_control->bSuccess; }));
}

// --- Connections ---

TEST_F(ServerControlTest, SecondClientIsRefusedAndTheFirstGoesOn)
{
    WirePeer second;
    // The second connection must fail. The first client then still gets a current listing, with "1
    // " for the newly plugged port 0, and its link is still connected.
    EXPECT_FALSE(second.connectTo(m_listenPort));
    plugPty(comOf(0));
    EXPECT_EQ(m_peer.portList(), "1 ");
    EXPECT_EQ(CoreOf(*m_control).tcpTarlink().state(), corvanet::Socket::Connected);
}

// --- Damaged and cut input ---

// How the bytes of the stream are handed to the socket.
struct InputCase {
    const char* name;
    QByteArray before; // sent ahead of the two requests
    int chunk;         // bytes per write; 0 sends everything at once
    bool exact;        // the first request survives too
};

class DamagedInput : public ServerControlTest, public testing::WithParamInterface<InputCase> {};

// Leaves out every 'Q', so the garbage can never contain the delimiter text "Quiv48", which starts
// with it.
QByteArray garbage(qsizetype size)
{
    QByteArray bytes;
    for (qsizetype i = 0; bytes.size() < size; ++i) {
        const char c = char((i * 7 + 3) & 0xFF);
        if (c != 'Q')
            bytes.append(c);
    }
    return bytes;
}

TEST_P(DamagedInput, LaterRequestsAreServedAndTheLinkStays)
{
    const InputCase& c = GetParam();
    PtyPair& pty = plugPty(comOf(0));
    ASSERT_TRUE(openPort(0));

    // Damage costs at most what came in the same write as it: the request sent in a write of its
    // own after it is always served.
    const QByteArray stream = c.before + WirePeer::encode(TransmitRequest("A", 0));
    // chunk 0 writes the whole stream at once. Otherwise it writes chunk bytes at a time, pausing
    // after each write.
    if (c.chunk == 0) {
        m_peer.sendRaw(stream);
    } else {
        for (qsizetype at = 0; at < stream.size(); at += c.chunk) {
            m_peer.sendRaw(stream.mid(at, c.chunk));
            testsupport::settle(1); // let the server read each piece on its own
        }
    }
    // The pause lets the server take in the stream before "B" follows in a write of its own.
    testsupport::settle(50);
    m_peer.send(TransmitRequest("B", 0));
    // Reads one byte. If it is not "B", it is "A", and "B" is read next.
    const QByteArray got = pty.readFromPort(1);
    QByteArray all = got;
    if (!all.endsWith('B'))
        all += pty.readFromPort(1);
    // Cases with no leading bytes must deliver "AB". With damage ahead of "A" in the same write,
    // losing "A" is allowed.
    if (c.exact)
        EXPECT_EQ(all, QByteArray("AB"));
    else
        EXPECT_TRUE(all == "AB" || all == "B") << all.toStdString();
    // Only port 0's pty is plugged and it is open, so the listing is empty. Getting it back shows
    // requests and replies still pass.
    EXPECT_EQ(m_peer.portList(), ""); // the link still carries requests both ways
    EXPECT_EQ(CoreOf(*m_control).tcpTarlink().state(), corvanet::Socket::Connected);
}

INSTANTIATE_TEST_SUITE_P(Server, DamagedInput,
                         testing::Values(InputCase{"TwoRequestsInOneWrite", {}, 0, true},
                                         InputCase{"OneBytePerWrite", {}, 1, true},
                                         InputCase{"CutInsideCharacterPairs", {}, 3, true},
                                         InputCase{"StrayByteFirst", "\x01", 0, false},
                                         InputCase{"ShortGarbageFirst", garbage(9), 0, false},
                                         InputCase{"GarbageFirst", garbage(300), 0, false},
                                         InputCase{"GarbagePastThePendingLimit", garbage(200 * 1024), 0, false},
                                         InputCase{"GarbageFirstInSmallWrites", garbage(301), 5, false}),
                         testsupport::RowName());

} // namespace
} // namespace servertest
