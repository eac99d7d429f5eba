// What each client command puts on the wire, what it refuses, and what it leaves alone.
#include "ClientFixture.h"

#include "corvanet/ControlError.h"
#include "core/SharedState.h"
#include "protocol/Codec.h"
#include "settings/SerialSetupForm.h"
#include "support/RowName.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace clienttest {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using corvanet::ControlError;
using corvanet::Host;
using corvanet::Tarlink;
using corvanet::protocol::Message;
using ::testing::ElementsAreArray;


// The text the host shows when a command is sent without a live connection; its two lines are
// joined by a carriage return, and the unconnected and peer-left tests compare against it.
const QString kNotConnected = QStringLiteral("This Terminal or the other terminal is not connected OR\r"
                                             "This Terminal or the other terminal was disconnected");

// Request "1" with every port at the settings of a new control and `changes` applied.
Message serialSetupWith(const std::vector<std::pair<size_t, std::string>>& changes = {})
{
    // Request "1" has fifty fields: the code, then three per port k, which are the settings text
    // "bps,parity,databits,stopbits" at 1+3k, the handshake code at 2+3k and the COM number at
    // 3+3k, and then the closing "Dummy" at 49.
    Message fields {"1"};
    for (int k = 0; k < 16; ++k) {
        fields.push_back("115200,N,8,1");
        fields.push_back("0");
        fields.push_back("3");
    }
    fields.push_back("Dummy");
    // Each change overwrites one field by its absolute index: {46, "9600,N,8,1.5"} replaces port
    // 15's settings text, because 1+3*15 = 46.
    for (const auto& [index, text] : changes)
        fields[index] = text;
    return fields;
}

// ---------------------------------------------------------------------------------------------
// One command, the table values it reads, and the request that reaches the peer.

struct CommandCase {
    const char* name;
    // Null for commands that read only the values a new control starts with.
    std::function<void(Tarlink&)> prepare; // stores the values the command reads
    std::function<void(Tarlink&)> command;
    // The whole field list the peer must receive, in order.
    Message expected;
};

class CommandFieldsTest : public WithClient<::testing::TestWithParam<CommandCase>> {};

TEST_P(CommandFieldsTest, SendsItsRequest)
{
    const CommandCase& row = GetParam();
    if (row.prepare)
        row.prepare(*control);
    // Set to true before the command so that the check below shows the command left it unchanged.
    control->bSuccess = true;
    row.command(*control);

    // Every row sends exactly one request, so the first message the peer took is the one this
    // command built.
    EXPECT_THAT(peer.takeFirst(), ElementsAreArray(row.expected));
    EXPECT_TRUE(host.messageBoxes.isEmpty());
    EXPECT_TRUE(control->bSuccess) << "only the server's outcomes change bSuccess";
}

// Numbered properties count from 1 and command indexes from 0: setTxData3 stores the data that
// CliTxDataOf(2) sends.
const CommandCase kCommandCases[] = {
    {"OpenPort0", nullptr, [](Tarlink& c) { c.CliOpenNthCom(0); }, {"8", "0"}},
    {"OpenPort15", nullptr, [](Tarlink& c) { c.CliOpenNthCom(15); }, {"8", "15"}},
    {"ClosePort3", nullptr, [](Tarlink& c) { c.CliCloseNthCom(3); }, {"9", "3"}},
    {"TransmitKeepsSpaces", [](Tarlink& c) { c.setTxData3(QStringLiteral(" ab ")); },
     [](Tarlink& c) { c.CliTxDataOf(2); }, {"2", " ab ", "2"}},
    {"TransmitEmptyData", nullptr, [](Tarlink& c) { c.CliTxDataOf(4); }, {"2", "", "4"}},
    {"TransmitEveryByteValue",
     [](Tarlink& c) {
         // Characters U+0000 to U+00FF; the expected field holds bytes 0 to 255, so each character
         // goes out as the one byte of the same value.
         QString all;
         for (int b = 0; b < 256; ++b)
             all += QChar(b);
         c.SetPropertyTxData(9, all);
     },
     [](Tarlink& c) { c.CliTxDataOf(9); },
     {"2",
      [] {
          std::string all;
          for (int b = 0; b < 256; ++b)
              all += char(b);
          return all;
      }(),
      "9"}},
    {"RtsOnPort2", [](Tarlink& c) { c.setSetRTS3(true); }, [](Tarlink& c) { c.CliSetRTSof(2); }, {"3", "True", "2"}},
    {"RtsOffPort0", [](Tarlink& c) { c.setSetRTS1(false); }, [](Tarlink& c) { c.CliSetRTSof(0); }, {"3", "False", "0"}},
    {"DtrOffPort5", [](Tarlink& c) { c.SetPropertySetDTR(5, false); }, [](Tarlink& c) { c.CliSetDTRof(5); },
     {"4", "False", "5"}},
    {"DtrOnByDefault", nullptr, [](Tarlink& c) { c.CliSetDTRof(1); }, {"4", "True", "1"}},
    {"ReceiveOnPort1", [](Tarlink& c) { c.setRxData2(true); }, [](Tarlink& c) { c.CliRxRequest(1); },
     {"5", "True", "1"}},
    {"ReceiveOffPort14", nullptr, [](Tarlink& c) { c.CliRxRequest(14); }, {"5", "False", "14"}},
    {"SignalOnPort15", [](Tarlink& c) { c.setSignalEnable16(true); }, [](Tarlink& c) { c.CliSignalRequest(15); },
     {"6", "True", "15"}},
    {"SignalOffPort0", nullptr, [](Tarlink& c) { c.CliSignalRequest(0); }, {"6", "False", "0"}},
    {"AdvancedSettingsPort7",
     [](Tarlink& c) {
         // Request "7" carries input buffer, output buffer, input length, DTR and RTS, then the
         // port; a new control sends 1024, 512, 0, True, False.
         c.SetPropertyInputBuffer(7, 2048);
         c.SetPropertyOutputBuffer(7, 256);
         c.SetPropertyInputLength(7, 8);
         c.SetPropertySetDTR(7, false);
         c.SetPropertySetRTS(7, true);
     },
     [](Tarlink& c) { c.CliAdvSetSerialCom(7); }, {"7", "2048", "256", "8", "False", "True", "7"}},
    {"AdvancedSettingsOfNewControl", nullptr, [](Tarlink& c) { c.CliAdvSetSerialCom(0); },
     {"7", "1024", "512", "0", "True", "False", "0"}},
    {"PortListing", nullptr, [](Tarlink& c) { EXPECT_EQ(c.GetNumberOfPort(), QString()); }, {"10", "asdf"}},
    {"SerialSetupOfNewControl", nullptr, [](Tarlink& c) { c.CliSetSerialCom(); }, serialSetupWith()},
    {"SerialSetupEvenParity",
     [](Tarlink& c) {
         // Each setter writes port 0's column, and the four columns are joined in the order bps,
         // parity, data bits, stop bits, with "Even" sent as "E".
         c.setParity1(QStringLiteral("Even"));
         c.setBitsPerSecond1(QStringLiteral("9600"));
         c.setDataBits1(QStringLiteral("7"));
         c.setStopBits1(QStringLiteral("1"));
     },
     [](Tarlink& c) { c.CliSetSerialCom(); }, serialSetupWith({{1, "9600,E,7,1"}})},
    {"SerialSetupEmptyParity", [](Tarlink& c) { c.SetPropertyParity(4, QString()); },
     [](Tarlink& c) { c.CliSetSerialCom(); }, serialSetupWith({{13, "115200,,8,1"}})},
    {"SerialSetupTrimsSettingsText",
     [](Tarlink& c) {
         // Spaces around the stored text are dropped before joining, so port 15 (field 46) sends
         // "9600" and "1.5".
         c.SetPropertyBitsPerSecond(15, QStringLiteral("  9600"));
         c.SetPropertyStopBits(15, QStringLiteral("1.5 "));
     },
     [](Tarlink& c) { c.CliSetSerialCom(); }, serialSetupWith({{46, "9600,N,8,1.5"}})},
    {"SerialSetupHandshakeCodes",
     [](Tarlink& c) {
         // XonXoff, RTS and RTSXonXoff go out as 1, 2 and 3 in fields 5, 8 and 11, the handshake
         // fields of ports 1 to 3.
         c.SetPropertyFlowControl(1, QStringLiteral("XonXoff"));
         c.SetPropertyFlowControl(2, QStringLiteral("RTS"));
         c.SetPropertyFlowControl(3, QStringLiteral("RTSXonXoff"));
     },
     [](Tarlink& c) { c.CliSetSerialCom(); }, serialSetupWith({{5, "1"}, {8, "2"}, {11, "3"}})},
    {"SerialSetupComPorts",
     [](Tarlink& c) {
         // COM numbers go out as stored, with no range check: -2 and 300 reach the wire unchanged.
         c.SetPropertyCommPort(0, 1);
         c.SetPropertyCommPort(1, -2);
         c.SetPropertyCommPort(15, 300);
     },
     [](Tarlink& c) { c.CliSetSerialCom(); }, serialSetupWith({{3, "1"}, {6, "-2"}, {48, "300"}})},
};

// RowName gives each instance its row's name.
INSTANTIATE_TEST_SUITE_P(Client, CommandFieldsTest, ::testing::ValuesIn(kCommandCases),
                         testsupport::RowName());

// ---------------------------------------------------------------------------------------------
// A bad Index: a range message, or an error to the caller; nothing goes out either way.

struct RangeCase {
    const char* name;
    std::function<void(Tarlink&)> command;
    QString message;
};

class RangeMessageTest : public WithClient<::testing::TestWithParam<RangeCase>> {};

TEST_P(RangeMessageTest, ShowsMessageAndSendsNothing)
{
    const RangeCase& row = GetParam();
    // Run with bSuccess both true and false to prove a range message changes neither.
    for (bool before : {true, false}) {
        host.clear();
        control->bSuccess = before;
        row.command(*control);

        ASSERT_EQ(host.messageBoxes.size(), 1);
        EXPECT_EQ(host.messageBoxes[0].text, row.message);
        EXPECT_EQ(host.messageBoxes[0].style, Host::ButtonsOk | Host::IconCritical);
        EXPECT_EQ(control->bSuccess, before) << "a range message leaves bSuccess alone";
    }
    // The next request is the first thing the peer sees.
    control->CliCloseNthCom(6);
    EXPECT_THAT(peer.takeFirst(), ElementsAreArray(Message {"9", "6"}));
    EXPECT_EQ(control->ConnectStatus(), corvanet::Socket::Connected);
}

QString rangeText(const char* method)
{
    // The method name, then a second line after a carriage return.
    return QString::fromLatin1(method) + QStringLiteral(" method index out of range!\rIt must be 0 to 15");
}

const RangeCase kRangeCases[] = {
    {"OpenMinus1", [](Tarlink& c) { c.CliOpenNthCom(-1); }, rangeText("CliOpenNthCom")},
    {"Open16", [](Tarlink& c) { c.CliOpenNthCom(16); }, rangeText("CliOpenNthCom")},
    {"Close16", [](Tarlink& c) { c.CliCloseNthCom(16); }, rangeText("CliCloseNthCom")},
    {"RtsMinus1", [](Tarlink& c) { c.CliSetRTSof(-1); }, rangeText("CliSetRTSof")},
    {"Dtr16", [](Tarlink& c) { c.CliSetDTRof(16); }, rangeText("CliSetDTRof")},
    {"ReceiveMinus5", [](Tarlink& c) { c.CliRxRequest(-5); }, rangeText("CliRxRequest")},
    {"Advanced16", [](Tarlink& c) { c.CliAdvSetSerialCom(16); },
     QStringLiteral("Please select index between 0 to 15 only!")},
    {"AdvancedMinus1", [](Tarlink& c) { c.CliAdvSetSerialCom(-1); },
     QStringLiteral("Please select index between 0 to 15 only!")},
};

INSTANTIATE_TEST_SUITE_P(Client, RangeMessageTest, ::testing::ValuesIn(kRangeCases),
                         testsupport::RowName());

struct CallerErrorCase {
    const char* name;
    std::function<void(Tarlink&)> command;
};

class CallerErrorTest : public WithClient<::testing::TestWithParam<CallerErrorCase>> {};

TEST_P(CallerErrorTest, ThrowsAndSendsNothing)
{
    control->SetPropertyTxData(0, QStringLiteral("data"));
    // For transmit and signal requests, an index outside 0 to 15 throws to the caller rather than
    // showing a message box.
    EXPECT_THROW(GetParam().command(*control), ControlError);
    EXPECT_TRUE(host.messageBoxes.isEmpty());

    // Proves the throwing call sent nothing: this open is the first request the peer sees.
    control->CliOpenNthCom(2);
    EXPECT_THAT(peer.takeFirst(), ElementsAreArray(Message {"8", "2"}));
}

const CallerErrorCase kCallerErrorCases[] = {
    {"Transmit16", [](Tarlink& c) { c.CliTxDataOf(16); }},
    {"TransmitMinus1", [](Tarlink& c) { c.CliTxDataOf(-1); }},
    {"Signal16", [](Tarlink& c) { c.CliSignalRequest(16); }},
    {"SignalMinus1", [](Tarlink& c) { c.CliSignalRequest(-1); }},
};

INSTANTIATE_TEST_SUITE_P(Client, CallerErrorTest, ::testing::ValuesIn(kCallerErrorCases),
                         testsupport::RowName());

// ---------------------------------------------------------------------------------------------
// Transmit data that one message cannot carry whole.

struct CutCase {
    const char* name;
    int port;
    std::string data;
    // A lower bound on the pieces, checked against all messages but the trailing "next".
    size_t minimumMessages;
};

class TransmitCutTest : public WithClient<::testing::TestWithParam<CutCase>> {};

// The longest data that still fits one request "2" for a port with a one-digit number.
constexpr size_t kOneMessageLimit = corvanet::protocol::kMaxScrambleInput - (1 + 1 + 3 * 6);

// Fills byte i with (i*131+7) & 0xFF (i = 0 gives 7, i = 1 gives 138, i = 2 gives 13), then
// overwrites six bytes with the delimiter at every multiple of delimiterEvery that still fits
// whole.
std::string patterned(size_t size, size_t delimiterEvery = 0)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = char((i * 131 + 7) & 0xFF);
    if (delimiterEvery)
        for (size_t at = delimiterEvery; at + 6 <= size; at += delimiterEvery)
            data.replace(at, 6, "Quiv48");
    return data;
}

TEST_P(TransmitCutTest, ArrivesWholeAndOnItsPort)
{
    const CutCase& row = GetParam();
    // fromLatin1 maps each byte to the character of the same value, so the pieces can be compared
    // byte for byte.
    control->SetPropertyTxData(row.port, QString::fromLatin1(row.data.data(), qsizetype(row.data.size())));
    control->CliTxDataOf(row.port);
    // A second port's data behind it must not mix in.
    control->SetPropertyTxData(row.port ^ 1, QStringLiteral("next"));
    control->CliTxDataOf(row.port ^ 1);

    const std::string portText = std::to_string(row.port);
    std::string joined;
    // Waits until "next" is the last message; all pieces of the long data then arrived before it.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return !peer.messages().empty() && peer.messages().back().at(1) == "next";
    }));
    const auto& messages = peer.messages();
    EXPECT_GE(messages.size() - 1, row.minimumMessages);
    for (size_t i = 0; i + 1 < messages.size(); ++i) {
        const Message& m = messages[i];
        ASSERT_EQ(m.size(), 3u) << "message " << i;
        EXPECT_EQ(m[0], "2");
        EXPECT_EQ(m[2], portText);
        // A piece never holds the whole delimiter text, which would split its field on the wire.
        EXPECT_EQ(m[1].find("Quiv48"), std::string::npos) << "message " << i;
        // Each piece, joined with its delimiters, stays within what one message can carry.
        EXPECT_LE(corvanet::protocol::JoinFields(m, "Quiv48").size(), corvanet::protocol::kMaxScrambleInput);
        joined += m[1];
    }
    EXPECT_EQ(joined.size(), row.data.size());
    EXPECT_TRUE(joined == row.data) << "the pieces, in order, give the data back";
    EXPECT_THAT(messages.back(), ElementsAreArray(Message {"2", "next", std::to_string(row.port ^ 1)}));
    EXPECT_TRUE(host.messageBoxes.isEmpty());
    EXPECT_EQ(control->ConnectStatus(), corvanet::Socket::Connected);
}

// Near misses such as "Quiv4" or lower-case "quiv48" cause no cut; every whole "Quiv48" forces at
// least one more message.
const CutCase kCutCases[] = {
    {"DelimiterInside", 3, "xQuiv48y", 2},
    {"DelimiterAlone", 0, "Quiv48", 2},
    {"DelimiterTwiceInARow", 12, "Quiv48Quiv48", 3},
    {"DelimiterAtEnd", 5, "abcQuiv48", 2},
    {"AlmostDelimiter", 4, "Quiv4 quiv48 Quiv4", 1},
    {"LongestSingleMessage", 2, patterned(kOneMessageLimit), 1},
    {"OneByteTooLong", 2, patterned(kOneMessageLimit + 1), 2},
    {"HundredKiB", 9, patterned(100 * 1024), 7},
    {"HundredKiBWithDelimiters", 10, patterned(100 * 1024, 997), 100},
};

INSTANTIATE_TEST_SUITE_P(Client, TransmitCutTest, ::testing::ValuesIn(kCutCases),
                         testsupport::RowName());

// ---------------------------------------------------------------------------------------------

using ClientCommandsTest = WithClient<>;

TEST_F(ClientCommandsTest, UnknownFlowControlSendsTheCodeSentBefore)
{
    // An unknown handshake name sends the code last sent for that port; port 3 has sent none yet,
    // so its field 11 goes out empty.
    control->SetPropertyFlowControl(3, QStringLiteral("Hardware"));
    control->CliSetSerialCom();
    EXPECT_EQ(peer.takeFirst().at(11), "") << "nothing was sent for port 3 before";

    control->SetPropertyFlowControl(3, QStringLiteral("RTSXonXoff"));
    control->CliSetSerialCom();
    EXPECT_EQ(peer.takeFirst().at(11), "3");

    // "xonxoff" is not "XonXoff", so it counts as unknown and repeats the 3 sent just before.
    control->SetPropertyFlowControl(3, QStringLiteral("xonxoff")); // letter case counts
    control->CliSetSerialCom();
    Message third = peer.takeFirst();
    EXPECT_EQ(third.at(11), "3");
    EXPECT_EQ(third.at(2), "0") << "other ports send their own code";
}

TEST_F(ClientCommandsTest, TheCodeSentBeforeBelongsToTheControl)
{
    control->SetPropertyFlowControl(0, QStringLiteral("XonXoff"));
    control->CliSetSerialCom();
    EXPECT_EQ(peer.takeFirst().at(2), "1");

    // A second control of the same process has sent nothing yet.
    corvanet::RecordingHost otherHost;
    // A second control of its own, with its own recording host, peer and connection.
    std::unique_ptr<Tarlink> other(corvanet::CreateControl(QStringLiteral("Corvanet.Tarlink"), nullptr, &otherHost));
    ClientWirePeer otherPeer;
    other->setPortRemote(otherPeer.port());
    other->setHostRemote(QStringLiteral("127.0.0.1"));
    other->Connect();
    ASSERT_TRUE(otherPeer.waitForConnection());
    ASSERT_TRUE(testsupport::waitUntil([&] { return other->ConnectStatus() == corvanet::Socket::Connected; }));
    // The settings table is shared by the process, so both controls now read "unknown" for port 0.
    // The other control has sent no code yet and sends an empty field, while this one repeats its
    // own "1".
    control->SetPropertyFlowControl(0, QStringLiteral("unknown"));
    other->CliSetSerialCom();
    EXPECT_EQ(otherPeer.takeFirst().at(2), "");
    control->CliSetSerialCom();
    EXPECT_EQ(peer.takeFirst().at(2), "1");
}

TEST_F(ClientCommandsTest, SerialSetupRunsTheDialogThenSendsAfterOk)
{
    host.formScript = [](corvanet::FormModel& form) {
        auto& setup = dynamic_cast<corvanet::SerialSetupForm&>(form);
        setup.pages[0].cboBPS = QStringLiteral("12345");
        setup.pages[0].cboParity = QStringLiteral("Odd");
        setup.pages[2].cboFlowControl = QStringLiteral("RTS");
        setup.pages[15].txtComPort = QStringLiteral("3.5");
        // Pressing OK makes the dialog's values replace the table's for every port before the
        // request is sent.
        setup.cmdOK_Click();
    };
    control->GetSerialSetup();

    EXPECT_EQ(host.formsRun, QStringList {QStringLiteral("frmSerialComSetup")});
    // Port 0 sends "12345,O,8,1", port 2's handshake RTS sends 2 (field 8), and port 15's COM text
    // "3.5" goes out as "4" (field 48).
    Message expected = serialSetupWith({{1, "12345,O,8,1"}, {8, "2"}, {48, "4"}});
    for (int k = 0; k < 16; ++k)
        if (k != 15)
            expected[size_t(3 + 3 * k)] = std::to_string(k + 2); // the dialog's own COM numbers
    EXPECT_THAT(peer.takeFirst(), ElementsAreArray(expected));
}

TEST_F(ClientCommandsTest, SerialSetupSendsTheTableAfterCancel)
{
    control->SetPropertyBitsPerSecond(0, QStringLiteral("300"));
    host.formScript = [](corvanet::FormModel& form) {
        auto& setup = dynamic_cast<corvanet::SerialSetupForm&>(form);
        setup.pages[0].cboBPS = QStringLiteral("9600");
        // Cancel drops the dialog's edit; the request is still sent, built from the table, so port
        // 0 keeps 300.
        setup.cmdCancel_Click();
    };
    control->GetSerialSetup();

    EXPECT_THAT(peer.takeFirst(), ElementsAreArray(serialSetupWith({{1, "300,N,8,1"}})));
}

TEST_F(ClientCommandsTest, SerialSetupSendsTheTableAfterTheCloseBox)
{
    control->SetPropertyCommPort(1, 9);
    // The request is still sent, built from the table: port 1's COM number 9 appears at field 6.
    control->GetSerialSetup(); // no script: the recording host closes the form by its close box

    EXPECT_EQ(host.formsRun.size(), 1);
    EXPECT_THAT(peer.takeFirst(), ElementsAreArray(serialSetupWith({{6, "9"}})));
}

TEST_F(ClientCommandsTest, PortListingInOtherRolesSendsNothing)
{
    control->setTerminalType(QStringLiteral("CLIENT"));
    // In all three roles the call returns an empty string.
    EXPECT_EQ(control->GetNumberOfPort(), QString());
    control->setTerminalType(QString());
    EXPECT_EQ(control->GetNumberOfPort(), QString());
    control->setTerminalType(QStringLiteral("client"));
    EXPECT_EQ(control->GetNumberOfPort(), QString());

    control->CliCloseNthCom(6);

    ASSERT_TRUE(peer.waitForMessages(2));
    // Exactly two messages arrive, listing request "10" first and then the close, so the three
    // calls above send one listing request between them.
    ASSERT_EQ(peer.messages().size(), 2u);
    EXPECT_THAT(peer.messages()[0], ElementsAreArray(Message {"10", "asdf"}));
    EXPECT_THAT(peer.messages()[1], ElementsAreArray(Message {"9", "6"}));
}

TEST_F(ClientCommandsTest, CommandsBuildFromTheTableAtTheTimeOfTheCall)
{
    // Each command reads the table when it is called, so changing TxData1 between sends changes
    // the second request.
    control->setTxData1(QStringLiteral("first"));
    control->CliTxDataOf(0);
    control->setTxData1(QStringLiteral("second"));
    control->CliTxDataOf(0);
    ASSERT_TRUE(peer.waitForMessages(2));
    EXPECT_EQ(peer.messages()[0].at(1), "first");
    EXPECT_EQ(peer.messages()[1].at(1), "second");
}

// ---------------------------------------------------------------------------------------------
// Without a connection every command fails as the send path does: one message, then the
// control disconnects.

class UnconnectedCommandTest : public WithClient<::testing::TestWithParam<CommandCase>> {
protected:
    // The fixture then skips connecting, so every command runs on an unconnected control.
    UnconnectedCommandTest() { connectOnSetUp = false; }
};

TEST_P(UnconnectedCommandTest, ShowsTheSendFailureOnce)
{
    const CommandCase& row = GetParam();
    if (row.prepare)
        row.prepare(*control);
    control->bSuccess = true;
    // Even the 40000-character transmit produces exactly one message box.
    row.command(*control);

    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, kNotConnected);
    EXPECT_EQ(host.messageBoxes[0].style, Host::ButtonsOk | Host::IconCritical);
    // The send failure leaves bSuccess at the true set above and leaves the socket Closed.
    EXPECT_TRUE(control->bSuccess) << "a send failure does not reach bSuccess";
    EXPECT_EQ(control->ConnectStatus(), corvanet::Socket::Closed);
}

const CommandCase kUnconnectedCases[] = {
    {"Open", nullptr, [](Tarlink& c) { c.CliOpenNthCom(1); }, {}},
    {"Close", nullptr, [](Tarlink& c) { c.CliCloseNthCom(1); }, {}},
    {"SerialSetup", nullptr, [](Tarlink& c) { c.CliSetSerialCom(); }, {}},
    {"PortListing", nullptr, [](Tarlink& c) { c.GetNumberOfPort(); }, {}},
    {"LongTransmit", [](Tarlink& c) { c.SetPropertyTxData(0, QString(40000, QLatin1Char('z'))); },
     [](Tarlink& c) { c.CliTxDataOf(0); }, {}},
};

INSTANTIATE_TEST_SUITE_P(Client, UnconnectedCommandTest, ::testing::ValuesIn(kUnconnectedCases),
                         testsupport::RowName());

TEST_F(ClientCommandsTest, APeerThatLeftMakesTheNextCommandFail)
{
    peer.disconnectClient();
    // Wait for the control to see the peer leave before sending, so that the send itself is what
    // fails.
    ASSERT_TRUE(testsupport::waitUntil([&] { return control->ConnectStatus() != corvanet::Socket::Connected; }));
    control->CliOpenNthCom(0);
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, kNotConnected);
}

} // namespace
} // namespace clienttest
