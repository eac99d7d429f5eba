// A message whose code a client does not know as a reply (a request, or an unknown code) cannot
// be framed: it must not make a later reply land on another port or carry another reply's fields.
// The rest of the arrival it came in is dropped; the next arrival is read afresh.
#include "ClientFixture.h"

#include "core/SharedState.h"
#include "support/RowName.h"
#include "support/Wait.h"

#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace clienttest {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using corvanet::SharedState;
using corvanet::protocol::Message;

QByteArray Wire(const Message& message)
{
    return QByteArray::fromStdString(corvanet::protocol::EncodeMessage(message).value_or(std::string()));
}

struct ForeignCase {
    const char* name;
    Message foreign;
};

class ClientFraming : public WithClient<testing::TestWithParam<ForeignCase>> {
protected:
    // One write, read by the client before anything else is sent: its code is the last one
    // dispatched (the test clears the slot first).
    void sendAlone(const Message& message)
    {
        peer.sendBytes(Wire(message));
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return SharedState::instance().fieldSlots[0] == QString::fromStdString(message[0]); }));
    }
};

TEST_P(ClientFraming, LaterRepliesLandOnTheirOwnPort)
{
    SharedState::instance().fieldSlots[0].clear();
    sendAlone(GetParam().foreign);
    QString expected;
    for (const char* piece : {"a", "b", "c"}) {
        peer.sendBytes(Wire({"2", piece, "3"}));
        expected += QLatin1String(piece);
        EXPECT_TRUE(testsupport::waitUntil([&] { return control->vDataReceive[3] == expected; }, 2000))
            << "after " << piece << ": " << control->vDataReceive[3].toStdString();
    }
    for (int k = 0; k < 16; ++k) {
        if (k != 3) {
            EXPECT_EQ(control->vDataReceive[size_t(k)], QString()) << "port " << k;
        }
    }
    EXPECT_TRUE(host.messageBoxes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Client, ClientFraming,
    testing::Values(ForeignCase {"OpenRequest", {"8", "1", "2", "lost", "1"}},
                    ForeignCase {"UnknownCode", {"7", "x", "2", "lost", "1"}},
                    ForeignCase {"LeadingZeroCode", {"02", "lost", "9", "2", "lost", "1"}}),
    testsupport::RowName());

// ---------------------------------------------------------------------------------------------
// A server's notices (reply "6") and its answers to opens and setups (reply "1") come between the
// data and line replies. Each is shown as it comes, and the replies after it still decode on their
// own ports with their own fields, however the bytes are cut and even while a notice is on screen.

// A host whose message boxes hold the control as a modal box does: the event loop runs while one
// is shown, so more bytes arrive meanwhile.
class ModalHost : public corvanet::RecordingHost {
public:
    int messageBox(const QString& text, int style, const QString& title) override
    {
        const int answer = RecordingHost::messageBox(text, style, title);
        if (auto run = std::exchange(whileShown, {}))
            run();
        return answer;
    }
    std::function<void()> whileShown; // runs once, inside the next message box
};

enum class Delivery { OneWrite, EachInItsOwnWrite, ByteByByte, RestWhileTheFirstNoticeIsShown };

struct NoticeCase {
    const char* name;
    Delivery delivery;
};

class NoticeFraming : public WithClient<testing::TestWithParam<NoticeCase>, ModalHost> {};

TEST_P(NoticeFraming, RepliesAfterNoticesAndSetupAnswersKeepTheirFields)
{
    const QString notAvailable = QStringLiteral("The port is not available! \rIt may be used by the other application\r"
                                                "Please try different port!");
    const std::vector<Message> replies = {
        {"6", " COM3 lost its device (hang-up) "},
        {"1", "True"},
        {"2", "after a notice", "3"},
        {"6", "COM3 is back"},
        {"1", "True"},
        {"3", "True", "False", "True", "False", "2"},
        {"1", "False"},
        {"4", "1 3 "},
        {"2", "last", "15"},
    };
    QByteArray rest;
    for (size_t k = 1; k < replies.size(); ++k)
        rest += Wire(replies[k]);
    const QByteArray first = Wire(replies[0]);

    switch (GetParam().delivery) {
    case Delivery::OneWrite:
        peer.sendBytes(first + rest);
        break;
    case Delivery::EachInItsOwnWrite:
        for (const Message& reply : replies) {
            peer.sendBytes(Wire(reply));
            testsupport::settle(20); // each write a read of its own
        }
        break;
    case Delivery::ByteByByte:
        peer.sendBytesSlowly(first + rest);
        break;
    case Delivery::RestWhileTheFirstNoticeIsShown:
        host.whileShown = [&] {
            peer.sendBytes(rest);
            testsupport::settle(200);
            // Nothing else is carried out behind the notice on screen.
            EXPECT_EQ(host.messageBoxes.size(), 1);
            EXPECT_EQ(control->vDataReceive[3], QString());
        };
        peer.sendBytes(first);
        break;
    }

    ASSERT_TRUE(testsupport::waitUntil([&] { return control->vDataReceive[15] == QLatin1String("last"); }, 10000))
        << control->vDataReceive[15].toStdString();
    QStringList shown;
    for (const auto& box : host.messageBoxes) {
        shown << box.text;
        EXPECT_EQ(box.style, corvanet::Host::ButtonsOk);
    }
    EXPECT_EQ(shown, QStringList({QStringLiteral(" COM3 lost its device (hang-up) "), QStringLiteral("COM3 is back"), notAvailable}));
    EXPECT_EQ(control->vDataReceive[3], QStringLiteral("after a notice"));
    EXPECT_TRUE(control->CliGetb_CD_On(2));
    EXPECT_FALSE(control->CliGetb_CTS_On(2));
    EXPECT_TRUE(control->CliGetb_DSR_On(2));
    EXPECT_FALSE(control->CliGetb_RI_On(2));
    EXPECT_EQ(control->CliGetNumberOfPort(), QStringLiteral("1 3 "));
    for (size_t k = 0; k < 16; ++k) {
        if (k != 3 && k != 15) {
            EXPECT_EQ(control->vDataReceive[k], QString()) << "port " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Client, NoticeFraming,
                         testing::Values(NoticeCase {"OneWrite", Delivery::OneWrite},
                                         NoticeCase {"EachInItsOwnWrite", Delivery::EachInItsOwnWrite},
                                         NoticeCase {"ByteByByte", Delivery::ByteByByte},
                                         NoticeCase {"RestWhileTheFirstNoticeIsShown", Delivery::RestWhileTheFirstNoticeIsShown}),
                         testsupport::RowName());

} // namespace
} // namespace clienttest
