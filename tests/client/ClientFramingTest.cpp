// A message whose code a client does not know as a reply (a request, or an unknown code) cannot
// be framed: it must not make a later reply land on another port or carry another reply's fields.
// The rest of the arrival it came in is dropped; the next arrival is read afresh.
#include "ClientFixture.h"

#include "core/SharedState.h"
#include "support/RowName.h"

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

} // namespace
} // namespace clienttest
