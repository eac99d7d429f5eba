// Replies from a peer over a real loopback connection, and what they leave in the client's
// public state; the accessors that read it.
#include "ClientFixture.h"

#include "core/ClientState.h"
#include "core/SharedState.h"
#include "support/RowName.h"
#include "support/Wait.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace clienttest {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using corvanet::ClientState;
using corvanet::Host;
using corvanet::Tarlink;
using corvanet::protocol::Message;


// The fixed text of a box shown for a setup report of "False" or "false" when no reason came
// before it; a refusal that follows a reason shows this text's first line and then the reason
// instead, as the rows below expect.
const QString kNotAvailable = QStringLiteral("The port is not available! \rIt may be used by the other application\r"
                                             "Please try different port!");

// Replies are applied in order: once a last, harmless reply has landed, every reply sent
// before it has been handled. The marker is data for port 15, taken off again afterwards.
const std::string kMarker = "\x01marker\x02";

// Adds delivery that ends at a known point: tests wait for a marker reply instead of sleeping for
// a guessed time.
template <typename Base>
class WithReplies : public WithClient<Base> {
protected:
    // Appends the marker as data for port 15 after the given replies and waits for it; since
    // replies are applied in order, every given reply has been handled when this returns.
    void deliver(const std::vector<Message>& replies)
    {
        // A copy, because the caller's vector is const and the marker must go last.
        std::vector<Message> all = replies;
        all.push_back({"2", kMarker, "15"});
        this->peer.sendReplies(all);
        awaitMarker();
    }

    // Waits until port 15 ends with the marker, then cuts it off; data a row itself sent to port
    // 15 stays, because only the marker's length is removed from the end.
    void awaitMarker()
    {
        const QString marker = QString::fromStdString(kMarker);
        // A reference, so each poll reads the control's live string and the chop below edits the
        // control's own port 15.
        QString& port15 = this->control->vDataReceive[15];
        // A failing wait returns from this helper only, so the calling test goes on and fails on
        // its own checks.
        ASSERT_TRUE(testsupport::waitUntil([&] { return port15.endsWith(marker); }));
        // The marker is eight characters, so "abc" followed by the marker becomes "abc" again.
        port15.chop(marker.size());
    }
};

// Every member of the public state, to compare before and after a reply.
struct Snapshot {
    bool bSuccess;
    // One array per line family, indexed by port 0 to 15.
    std::array<bool, 16> cd, cts, ri, dsr;
    std::array<QString, 16> data;
    QString connectionStatus, numberOfPort;
    qint32 vReturn;

    explicit Snapshot(const ClientState& s)
        : bSuccess(s.bSuccess), cd(s.b_CD_On), cts(s.b_CTS_On), ri(s.b_RI_On), dsr(s.b_DSR_On),
          data(s.vDataReceive), connectionStatus(s.sConnectionStatus), numberOfPort(s.sNumberOfPort),
          vReturn(s.vReturn)
    {
    }
    // Compares every member in declaration order, including the connection status and success flag
    // that no row changes.
    bool operator==(const Snapshot&) const = default;
};

// Some state to see replies change or keep: every port's lines alternate, port 4 holds data.
void fillState(Tarlink& c)
{
    // Each family uses its own pattern so a reply can be seen flipping a line. Port 4, for
    // example, starts with CD false, CTS true, DSR true and RI true.
    for (size_t k = 0; k < 16; ++k) {
        c.b_CD_On[k] = k % 2;
        c.b_CTS_On[k] = k % 3;
        c.b_DSR_On[k] = !(k % 2);
        c.b_RI_On[k] = k % 5;
    }
    // Unread data, so the append row shows "held" + "one " + "two" = "heldone two".
    c.vDataReceive[4] = QStringLiteral("held");
    c.sNumberOfPort = QStringLiteral("7 ");
    // Not a value any row expects, so a reply that writes zero is visible, and a value kept is
    // told apart from one written.
    c.vReturn = -9;
}

// ---------------------------------------------------------------------------------------------
// A reply, and what it changes. `change` applies the expected change to a snapshot taken
// before, so every member that a row does not name must stay as it was.

struct ReplyCase {
    const char* name;
    std::vector<Message> replies;
    // Applied to the snapshot taken before; null means the replies must change nothing.
    std::function<void(Snapshot&)> change;
    // A null QString ({}) means no box is expected; a row that expected an empty text would need a
    // non-null empty string.
    QString messageBox; // the one message box the replies show, if any
};

class ReplyStateTest : public WithReplies<::testing::TestWithParam<ReplyCase>> {};

TEST_P(ReplyStateTest, LandsInThePublicState)
{
    const ReplyCase& row = GetParam();
    // Filled before the snapshot, so the expected state starts from the same values the control
    // holds.
    fillState(*control);
    Snapshot expected(*control);
    if (row.change)
        row.change(expected);

    deliver(row.replies);

    // The one comparison shows that something differs; the checks below say which member and which
    // port.
    EXPECT_TRUE(Snapshot(*control) == expected);
    for (size_t k = 0; k < 16; ++k) {
        // Adds the port to every failure reported in this pass of the loop.
        SCOPED_TRACE("port " + std::to_string(k));
        EXPECT_EQ(control->vDataReceive[k], expected.data[k]);
        EXPECT_EQ(control->b_CD_On[k], expected.cd[k]);
        EXPECT_EQ(control->b_CTS_On[k], expected.cts[k]);
        EXPECT_EQ(control->b_DSR_On[k], expected.dsr[k]);
        EXPECT_EQ(control->b_RI_On[k], expected.ri[k]);
    }
    EXPECT_EQ(control->sNumberOfPort, expected.numberOfPort);
    EXPECT_EQ(control->vReturn, expected.vReturn);
    // isNull, not isEmpty, tells a row without a box from a row naming one.
    if (row.messageBox.isNull()) {
        EXPECT_TRUE(host.messageBoxes.isEmpty());
    } else {
        // ASSERT, because the checks below index the first box.
        ASSERT_EQ(host.messageBoxes.size(), 1);
        EXPECT_EQ(host.messageBoxes[0].text, row.messageBox);
        EXPECT_EQ(host.messageBoxes[0].style, Host::ButtonsOk);
    }
}

// All 256 byte values, zero included, in order; the row using it expects each byte to come back as
// the character of the same Latin-1 value.
std::string everyByte()
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    return all;
}

// Fields of a "2" reply are data then port, and only a plain 0 to 15 is taken: "16", "-1", "03",
// "" and "3.0" are dropped, while " 7 " is trimmed to 7. A "5" reply of "2.5" gives 2, and text
// without a number gives 0.
const ReplyCase kReplyCases[] = {
    {"DataForPort0", {{"2", "hello", "0"}}, [](Snapshot& s) { s.data[0] = "hello"; }, {}},
    {"DataKeepsSpaces", {{"2", "  ab  ", "9"}}, [](Snapshot& s) { s.data[9] = "  ab  "; }, {}},
    {"DataEveryByteValue", {{"2", everyByte(), "3"}},
     [](Snapshot& s) { s.data[3] = QString::fromLatin1(everyByte().data(), 256); }, {}},
    {"DataAppendsToUnread", {{"2", "one ", "4"}, {"2", "two", "4"}},
     [](Snapshot& s) { s.data[4] = "heldone two"; }, {}},
    {"DataPiecesOfADelimiter", {{"2", "xQuiv4", "6"}, {"2", "8y", "6"}},
     [](Snapshot& s) { s.data[6] = "xQuiv48y"; }, {}},
    {"DataSpacedPortIsTrimmed", {{"2", "d", " 7 "}}, [](Snapshot& s) { s.data[7] = "d"; }, {}},
    {"DataPort16Dropped", {{"2", "lost", "16"}}, nullptr, {}},
    // What a server sends to learn whether a client it does not read has gone.
    {"IgnoredReplyChangesNothing", {corvanet::protocol::IgnoredReply()}, nullptr, {}},
    {"DataPortMinus1Dropped", {{"2", "lost", "-1"}}, nullptr, {}},
    {"DataPortLeadingZeroDropped", {{"2", "lost", "03"}}, nullptr, {}},
    {"DataPortEmptyDropped", {{"2", "lost", ""}}, nullptr, {}},
    {"DataPortFractionDropped", {{"2", "lost", "3.0"}}, nullptr, {}},
    {"Signals", {{"3", "True", "False", "1", "0", "4"}},
     [](Snapshot& s) {
         // Reply fields are CD, CTS, DSR, RI, port. Against the filled port 4, CD flips to true
         // and CTS and RI flip to false, while DSR stays true.
         s.cd[4] = true;
         s.cts[4] = false;
         s.dsr[4] = true;
         s.ri[4] = false;
     },
     {}},
    {"SignalsAnyLetterCase", {{"3", "FALSE", "true", "fAlSe", "TRUE", "15"}},
     [](Snapshot& s) {
         // Port 15 starts with CD true and CTS, DSR and RI false, so three of the four lines flip.
         s.cd[15] = false;
         s.cts[15] = true;
         s.dsr[15] = false;
         s.ri[15] = true;
     },
     {}},
    {"SignalsEmptyCtsKeepsCts", {{"3", "False", "", "False", "True", "3"}},
     [](Snapshot& s) {
         // An empty CTS field leaves port 3's CTS as it was, so this change does not name CTS.
         s.cd[3] = false;
         s.dsr[3] = false;
         s.ri[3] = true;
     },
     {}},
    {"SignalsRejectedFlagsKeepTheirLines", {{"3", "yes", "True", "on", "", "6"}},
     [](Snapshot& s) { s.cts[6] = true; }, {}},
    {"SignalsPort16Dropped", {{"3", "True", "True", "True", "True", "16"}}, nullptr, {}},
    {"SignalsPortLeadingZeroDropped", {{"3", "True", "True", "True", "True", "01"}}, nullptr, {}},
    {"PortListKeepsTrailingSpace", {{"4", "1 2 5 "}}, [](Snapshot& s) { s.numberOfPort = "1 2 5 "; }, {}},
    {"PortListEmpty", {{"4", ""}}, [](Snapshot& s) { s.numberOfPort = ""; }, {}},
    {"ReturnValue", {{"5", "42"}}, [](Snapshot& s) { s.vReturn = 42; }, {}},
    {"ReturnRoundsToEven", {{"5", "2.5"}}, [](Snapshot& s) { s.vReturn = 2; }, {}},
    {"ReturnWithoutNumberIsZero", {{"5", "none"}}, [](Snapshot& s) { s.vReturn = 0; }, {}},
    {"ReturnPastThirtyTwoBitsKeepsValue", {{"5", "99999999999"}}, nullptr, {}},
    {"NoticeShowsFieldOne", {{"6", " Server going down "}}, nullptr, QStringLiteral(" Server going down ")},
    {"SetupReportFalse", {{"1", "False"}}, nullptr, kNotAvailable},
    {"SetupReportLowerFalse", {{"1", "false"}}, nullptr, kNotAvailable},
    {"SetupReportCapitalFalseSilent", {{"1", "FALSE"}}, nullptr, {}},
    {"SetupReportTrueSilent", {{"1", "True"}}, nullptr, {}},
    // A server of ours tells why, just before the refusal: the one box says so.
    {"RefusalShowsTheReasonToldBeforeIt",
     {{"6", "COM3 (port 0) setup refused: COM3 is open: close it before choosing another port"}, {"1", "False"}}, nullptr,
     QStringLiteral("The port is not available! \rCOM3 (port 0) setup refused: COM3 is open: close it before choosing "
                    "another port")},
    {"ReasonWaitsForItsRefusal", {{"6", "COM3 (port 0) open refused: COM3 is already open"}}, nullptr, {}},
    {"RefusalNamesTheClientHoldingTheCom",
     {{"6", "COM3 is held by a Tarlink client at 192.0.2.7:51000: not opened"}, {"1", "False"}}, nullptr,
     QStringLiteral("The port is not available! \rCOM3 is held by a Tarlink client at 192.0.2.7:51000: not opened")},
};

// Each row is named by its name field.
INSTANTIATE_TEST_SUITE_P(Client, ReplyStateTest, ::testing::ValuesIn(kReplyCases),
                         testsupport::RowName());

// ---------------------------------------------------------------------------------------------

using ClientRepliesTest = WithReplies<::testing::Test>;

TEST_F(ClientRepliesTest, EachRefusalShowsItsOwnReasonInTurn)
{
    // Refusal reasons wait in order. The first "False" shows the first reason, the hang-up notice
    // is shown at once, the second "False" shows the second reason, and the third "False" finds no
    // reason left, so it shows the fixed text.
    deliver({{"6", "COM3 (port 0) setup refused: first"},
             {"6", "COM4 (port 1) open refused: second"},
             {"1", "False"},
             {"6", "COM4 (port 1) lost its device (hang-up): closed until the device is back"},
             {"1", "False"},
             {"1", "False"}});
    // Texts in the order the boxes were shown.
    QStringList shown;
    for (const auto& box : host.messageBoxes)
        shown << box.text;
    EXPECT_EQ(shown, (QStringList {QStringLiteral("The port is not available! \rCOM3 (port 0) setup refused: first"),
                                   QStringLiteral("COM4 (port 1) lost its device (hang-up): closed until the device is back"),
                                   QStringLiteral("The port is not available! \rCOM4 (port 1) open refused: second"),
                                   kNotAvailable}));
}

TEST_F(ClientRepliesTest, DataIsReadOnceThenEmpty)
{
    deliver({{"2", "abc", "3"}});
    // Reading a port returns its data and empties it, so the second read gets nothing.
    EXPECT_EQ(control->CliGetvDataReceive(3), QStringLiteral("abc"));
    EXPECT_EQ(control->CliGetvDataReceive(3), QString());
    deliver({{"2", "def", "3"}});
    EXPECT_EQ(control->CliGetvDataReceive(3), QStringLiteral("def"));
    // Numbered properties count from one, so vDataReceive4 is port 3, already emptied by the read
    // above.
    EXPECT_EQ(control->vDataReceive4(), QVariant(QString()));
}

TEST_F(ClientRepliesTest, NumberedPropertiesShowTheSameState)
{
    deliver({{"2", "p1", "0"}, {"3", "True", "True", "False", "True", "15"}, {"4", "3 "}});
    // vDataReceive1 shows port 0 and b_CD_On16 shows port 15: the property number is the port plus
    // one.
    EXPECT_EQ(control->property("vDataReceive1").toString(), QStringLiteral("p1"));
    EXPECT_TRUE(control->property("b_CD_On16").toBool());
    EXPECT_TRUE(control->property("b_CTS_On16").toBool());
    EXPECT_FALSE(control->property("b_DSR_On16").toBool());
    EXPECT_TRUE(control->property("b_RI_On16").toBool());
    EXPECT_EQ(control->property("sNumberOfPort").toString(), QStringLiteral("3 "));
    EXPECT_EQ(control->CliGetNumberOfPort(), QStringLiteral("3 "));
    EXPECT_TRUE(control->CliGetb_CD_On(15));
    EXPECT_TRUE(control->CliGetb_CTS_On(15));
    EXPECT_FALSE(control->CliGetb_DSR_On(15));
    EXPECT_TRUE(control->CliGetb_RI_On(15));
}

TEST_F(ClientRepliesTest, RepliesCutIntoSingleBytesArriveWhole)
{
    // Without deliver's marker; the data reply goes last, so once it has landed the signals reply
    // before it has been applied.
    QByteArray bytes = Encode({"3", "True", "True", "True", "True", "2"}) + Encode({"2", "slow", "2"});
    peer.sendBytesSlowly(bytes);
    ASSERT_TRUE(testsupport::waitUntil([&] { return control->vDataReceive[2] == QLatin1String("slow"); }));
    EXPECT_TRUE(control->CliGetb_CD_On(2));
    EXPECT_TRUE(control->CliGetb_RI_On(2));
}

TEST_F(ClientRepliesTest, ManyRepliesInOneReadAreAllApplied)
{
    std::vector<Message> replies;
    std::string expected;
    // Two hundred pieces for port 1, appended in order: "0,1,2,...,199,".
    for (int i = 0; i < 200; ++i) {
        replies.push_back({"2", std::to_string(i) + ",", "1"});
        expected += std::to_string(i) + ",";
    }
    deliver(replies);
    EXPECT_EQ(control->CliGetvDataReceive(1), QString::fromStdString(expected));
}

TEST_F(ClientRepliesTest, GarbageDoesNotStopTheStream)
{
    peer.sendBytes(QByteArray("\x7f\x7f garbage without any delimiter, far longer than a code"));
    // The pause lets the garbage arrive on its own before the replies that follow.
    testsupport::settle(50); // the control reads the garbage on its own, as it came
    deliver({{"4", "9 "}}); // may be lost with the garbage; the stream goes on
    deliver({{"4", "8 "}});
    // Only the second port list is required to land.
    EXPECT_EQ(control->CliGetNumberOfPort(), QStringLiteral("8 "));
    EXPECT_TRUE(host.messageBoxes.isEmpty());
}

TEST_F(ClientRepliesTest, ReceivedDataIsBoundedKeepingTheNewest)
{
    // Over the wire: 1 MiB and a bit more, in pieces as a server sends them.
    const qsizetype limit = ClientState::kReceiveLimit;
    std::vector<Message> replies;
    const std::string piece(16000, 'a');
    // Stops at the first multiple of 16000 at or past the limit, so at least the limit has been
    // sent before "newest".
    for (qsizetype sent = 0; sent < limit; sent += qsizetype(piece.size()))
        replies.push_back({"2", piece, "5"});
    replies.push_back({"2", "newest", "5"});
    deliver(replies);

    const QString held = control->CliGetvDataReceive(5);
    EXPECT_EQ(held.size(), limit);
    // Exactly the limit is held, and the tail shows the oldest bytes dropped and the newest kept.
    EXPECT_TRUE(held.endsWith(QLatin1String("aaanewest")));
}

TEST(ClientStateTest, AppendDropsTheOldestBytesPastTheLimit)
{
    ClientState state;
    // Limit minus 2, plus 2, is exactly the limit, so nothing is dropped yet and the text still
    // starts with 'o'.
    AppendReceived(state, 2, QString(ClientState::kReceiveLimit - 2, QLatin1Char('o')));
    AppendReceived(state, 2, QStringLiteral("ab"));
    EXPECT_EQ(state.vDataReceive[2].size(), ClientState::kReceiveLimit) << "exactly at the limit nothing goes";
    EXPECT_TRUE(state.vDataReceive[2].startsWith(QLatin1Char('o')));
    // Two past the limit, so two of the oldest 'o' go, and the tail is "oabcd".
    AppendReceived(state, 2, QStringLiteral("cd"));
    EXPECT_EQ(state.vDataReceive[2].size(), ClientState::kReceiveLimit);
    EXPECT_TRUE(state.vDataReceive[2].endsWith(QLatin1String("oabcd")));
    // Ports next to port 2 stay untouched.
    EXPECT_TRUE(state.vDataReceive[1].isEmpty());
    EXPECT_TRUE(state.vDataReceive[3].isEmpty());
}

// ---------------------------------------------------------------------------------------------
// The indexed accessors and a port number outside 0 to 15.

struct AccessorCase {
    const char* name;
    // Wraps each accessor in a QVariant so bool and string accessors share one test.
    std::function<QVariant(Tarlink&, qint32)> read;
};

class AccessorIndexTest : public WithClient<::testing::TestWithParam<AccessorCase>> {
protected:
    // Set in the constructor, which runs before SetUp, so SetUp returns before connecting; the
    // accessors need no peer.
    AccessorIndexTest() { connectOnSetUp = false; }
};

TEST_P(AccessorIndexTest, ShowsTheIndexMessageAndChangesNothing)
{
    // Every line true and every port holding data, so a false or empty result can only come from
    // the refusal of a bad index.
    for (size_t k = 0; k < 16; ++k) {
        control->b_CD_On[k] = control->b_CTS_On[k] = control->b_RI_On[k] = control->b_DSR_On[k] = true;
        control->vDataReceive[k] = QStringLiteral("kept");
    }
    const Snapshot before(*control);
    // Just below the range, just above it, and far above it.
    for (qint32 bad : {-1, 16, 1000}) {
        host.clear();
        const QVariant result = GetParam().read(*control, bad);
        EXPECT_FALSE(result.toBool()) << bad;
        // An empty string covers the data accessor; "false" is how a false bool reads as a string.
        EXPECT_TRUE(result.toString().isEmpty() || result.toString() == QLatin1String("false")) << bad;
        ASSERT_EQ(host.messageBoxes.size(), 1) << bad;
        EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("Please select the port number between 0 and 15 only!"));
        EXPECT_EQ(host.messageBoxes[0].style, Host::ButtonsOk);
    }
    // A bad read empties no port, unlike a good read of data.
    EXPECT_TRUE(Snapshot(*control) == before);

    host.clear();
    // For the data accessor this is "kept", which QVariant turns into true, as it does any string
    // other than empty, "0" or "false".
    EXPECT_TRUE(GetParam().read(*control, 0).toBool()) << "port 0 reads its own state";
    EXPECT_TRUE(host.messageBoxes.isEmpty());
}

const AccessorCase kAccessorCases[] = {
    {"CD", [](Tarlink& c, qint32 i) { return QVariant(c.CliGetb_CD_On(i)); }},
    {"CTS", [](Tarlink& c, qint32 i) { return QVariant(c.CliGetb_CTS_On(i)); }},
    {"RI", [](Tarlink& c, qint32 i) { return QVariant(c.CliGetb_RI_On(i)); }},
    {"DSR", [](Tarlink& c, qint32 i) { return QVariant(c.CliGetb_DSR_On(i)); }},
    {"DataReceive", [](Tarlink& c, qint32 i) { return QVariant(c.CliGetvDataReceive(i)); }},
};

INSTANTIATE_TEST_SUITE_P(Client, AccessorIndexTest, ::testing::ValuesIn(kAccessorCases),
                         testsupport::RowName());

// Each line accessor reads its own family, of the port asked for.
TEST_F(ClientRepliesTest, EachAccessorReadsItsOwnLineOfItsOwnPort)
{
    // Each reply sets one line true on one port: CD on 8, CTS on 9, DSR on 10 and RI on 11.
    deliver({{"3", "True", "False", "False", "False", "8"},
             {"3", "False", "True", "False", "False", "9"},
             {"3", "False", "False", "True", "False", "10"},
             {"3", "False", "False", "False", "True", "11"}});
    // In reply field order, CD, CTS, DSR, RI, so each port's expected array has its single true in
    // the same place as its reply.
    const auto lines = [&](int k) {
        return std::array<bool, 4> {control->CliGetb_CD_On(k), control->CliGetb_CTS_On(k),
                                    control->CliGetb_DSR_On(k), control->CliGetb_RI_On(k)};
    };
    EXPECT_EQ(lines(8), (std::array<bool, 4> {true, false, false, false}));
    EXPECT_EQ(lines(9), (std::array<bool, 4> {false, true, false, false}));
    EXPECT_EQ(lines(10), (std::array<bool, 4> {false, false, true, false}));
    EXPECT_EQ(lines(11), (std::array<bool, 4> {false, false, false, true}));
    // Port 7 got no reply and keeps the fresh settings, all four lines false.
    EXPECT_EQ(lines(7), (std::array<bool, 4> {false, false, false, false}));
}

} // namespace
} // namespace clienttest
