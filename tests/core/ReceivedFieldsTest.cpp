// What a handler and the received-field slots see of a received message: every field as text
// byte for byte, field 1 with its spaces, the others trimmed; a slot past the last message's
// fields keeps its text. The slots become text only when read, which must not change what they
// hold: each table row is run reading the slots after every message and only at the end.
#include "core/ReceivedMessage.h"
#include "core/SharedState.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using corvanet::ReceivedFields;
using corvanet::ReceivedFieldSlots;
using corvanet::ReceivedMessage;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

std::shared_ptr<const ReceivedFields> fieldsOf(const std::vector<std::string>& fields)
{
    auto made = std::make_shared<ReceivedFields>();
    for (const std::string& field : fields)
        made->emplace_back(field.data(), qsizetype(field.size()));
    return made;
}

QString latin1(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

struct SlotsCase {
    const char* name;
    std::vector<std::vector<std::string>> messages;
    int writtenSlot; // set to "mine" by the application after the first message; -1: none
    std::vector<std::string> expected; // slots 0.. after the last message
};

const SlotsCase kSlotsCases[] = {
    {"OneMessageTrimmedButFieldOne", {{" 2 ", " a b ", " 7 "}}, -1, {"2", " a b ", "7"}},
    {"ShorterMessageLeavesLaterSlots", {{"5", "x", "1", "y", "z"}, {"4", "q"}}, -1, {"4", "q", "1", "y", "z"}},
    {"EveryByteValueAsLatin1", {{"2", std::string("\xff\x00\xe9", 3), "0"}}, -1, {"2", std::string("\xff\x00\xe9", 3), "0"}},
    {"WrittenSlotKeptPastTheNextMessage", {{"5", "x", "1", "y"}, {"4", "q"}}, 3, {"4", "q", "1", "mine"}},
    {"WrittenSlotReplacedByTheNextMessage", {{"5", "x", "1", "y"}, {"4", "q"}}, 1, {"4", "q", "1", "y"}},
};

class FieldSlots : public testing::TestWithParam<std::tuple<SlotsCase, bool>> {};

TEST_P(FieldSlots, HoldTheLastMessageWhenReadEarlyOrLate)
{
    const auto& [row, readBetween] = GetParam();
    ReceivedFieldSlots held;
    for (size_t m = 0; m < row.messages.size(); ++m) {
        held.take(fieldsOf(row.messages[m]));
        if (m == 0 && row.writtenSlot >= 0)
            held[size_t(row.writtenSlot)] = QStringLiteral("mine");
        if (readBetween)
            (void)held[0];
    }
    for (size_t k = 0; k < row.expected.size(); ++k)
        EXPECT_EQ(held[k], latin1(row.expected[k])) << "slot " << k;
    for (size_t k = row.expected.size(); k < held.size(); ++k)
        EXPECT_TRUE(held[k].isEmpty()) << "slot " << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldSlots, testing::Combine(testing::ValuesIn(kSlotsCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<SlotsCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name)
                                    + (std::get<1>(info.param) ? "_ReadBetween" : "_ReadAtEnd");
                         });

struct FieldCase {
    const char* name;
    size_t index;
    std::string bytes; // as bytes() gives them
    qint32 number;     // as number() reads them
};

// Of the message {" 2 ", " 1 2 ", " 12 ", "x"}.
const FieldCase kFieldCases[] = {
    {"CodeTrimmed", 0, "2", 2},
    {"DataKeepsItsSpaces", 1, " 1 2 ", 1}, // a number reads the leading digits, as TextToNumber does
    {"PortTrimmed", 2, "12", 12},
    {"NoDigits", 3, "x", 0},
    {"PastTheLastField", 4, "", 0},
};

class MessageFields : public testing::TestWithParam<FieldCase> {};

TEST_P(MessageFields, ReadAsBytesTextAndNumber)
{
    const FieldCase& row = GetParam();
    const ReceivedMessage message(corvanet::protocol::Message {" 2 ", " 1 2 ", " 12 ", "x"});
    EXPECT_EQ(message.size(), 4u);
    EXPECT_EQ(std::string(message.bytes(row.index)), row.bytes);
    EXPECT_EQ(message.field(row.index), latin1(row.bytes));
    EXPECT_EQ(message.number(row.index), row.number);
    EXPECT_EQ(message.data(), QByteArray(" 1 2 "));
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageFields, testing::ValuesIn(kFieldCases), testsupport::RowName());

} // namespace
