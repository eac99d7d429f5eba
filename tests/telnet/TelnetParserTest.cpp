// The Telnet layer of the RFC 2217 face: the stream parser cut at every place, IAC doubling,
// the bounded subnegotiation buffer, the option negotiation and COM-PORT-OPTION values.

#include "telnet/ComPortOption.h"
#include "telnet/TelnetCodes.h"
#include "telnet/TelnetEncoding.h"
#include "telnet/TelnetNegotiator.h"
#include "telnet/TelnetParser.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::telnet;
using Kind = Event::Kind;

// Narrows each int to one char so a byte sequence with Telnet codes and 0xFF can be written inline
// as a list of numbers.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out.push_back(char(value));
    return out;
}

// Builders for expected events: fields a kind does not use are left zero or empty, so equality
// with a parsed Event also checks that the parser leaves them unset.
Event data(std::string text) { return Event {Kind::Data, 0, 0, std::move(text)}; }
Event negotiation(int verb, int option) { return Event {Kind::Negotiation, std::uint8_t(verb), std::uint8_t(option), {}}; }
Event sub(int option, std::string payload) { return Event {Kind::Subnegotiation, 0, std::uint8_t(option), std::move(payload)}; }
Event command(int byte) { return Event {Kind::Command, std::uint8_t(byte), 0, {}}; }

// Neighbouring data events are one run of data, however the stream was cut.
std::vector<Event> merged(const std::vector<Event>& events)
{
    std::vector<Event> out;
    for (const Event& event : events) {
        // Only adjacent Data events are joined: data("a"), command(NOP), data("b") stays three
        // events, while a run split into "he" and "llo" by a cut becomes data("hello").
        if (event.kind == Kind::Data && !out.empty() && out.back().kind == Kind::Data)
            out.back().bytes += event.bytes;
        else
            out.push_back(event);
    }
    return out;
}

std::string longPayload(std::size_t size)
{
    return std::string(size, 'x');
}

// `dropped` is the count droppedSubnegotiations() must report after the stream; it stays 0 unless
// a row sets it.
struct StreamCase {
    const char* name;
    std::string stream;
    std::vector<Event> expected;
    std::uint64_t dropped = 0;
};

// One byte after SB, then kMaxSubnegotiation + 1 payload bytes: one more than
// LongestSubnegotiationKept, which carries exactly kMaxSubnegotiation and is kept.
const std::string kTooLong = std::string(1, char(44)) + longPayload(Parser::kMaxSubnegotiation + 1);

// Data bytes equal to IAC are doubled on the wire, so in DoubledIacIsOneDataByte the six IACs give
// three 0xFF data bytes. EveryByteValue doubles only value 255. A dropped or unfinished
// subnegotiation yields no event but is counted, and the bytes after it still parse.
const StreamCase kStreamCases[] = {
    {"PlainData", "hello", {data("hello")}},
    {"DoubledIacIsOneDataByte", bytes({'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC}), {data(bytes({'a', 0xFF, 'b', 0xFF, 0xFF}))}},
    {"EveryByteValue", [] { std::string s; for (int v = 0; v < 256; ++v) { s.push_back(char(v)); if (v == 255) s.push_back(char(v)); } return s; }(),
     {data([] { std::string s; for (int v = 0; v < 256; ++v) s.push_back(char(v)); return s; }())}},
    {"Negotiations", bytes({IAC, WILL, 44, 'x', IAC, DO, 0, IAC, WONT, 1, IAC, DONT, 3}),
     {negotiation(WILL, 44), data("x"), negotiation(DO, 0), negotiation(WONT, 1), negotiation(DONT, 3)}},
    {"SubnegotiationWithDoubledIac", bytes({IAC, SB, 44, 1, 0, 0, IAC, IAC, IAC, IAC, IAC, SE, 'z'}),
     {sub(44, bytes({1, 0, 0, 0xFF, 0xFF})), data("z")}},
    {"EmptySubnegotiation", bytes({IAC, SB, 44, IAC, SE}), {sub(44, "")}},
    {"LongestSubnegotiationKept",
     bytes({IAC, SB, 44}) + longPayload(Parser::kMaxSubnegotiation) + bytes({IAC, SE}),
     {sub(44, longPayload(Parser::kMaxSubnegotiation))}},
    {"TooLongSubnegotiationDroppedAndStreamGoesOn",
     bytes({IAC, SB}) + kTooLong + bytes({IAC, SE, 'o', 'k'}), {data("ok")}, 1},
    {"UnfinishedSubnegotiationEndsAtTheNextCommand", bytes({IAC, SB, 44, 1, 2, IAC, WILL, 3, 'k'}),
     {negotiation(WILL, 3), data("k")}, 1},
    {"OtherCommands", bytes({IAC, NOP, 'a', IAC, AYT, IAC, BRK}), {command(NOP), data("a"), command(AYT), command(BRK)}},
    {"StraySeIgnored", bytes({'a', IAC, SE, 'b'}), {data("ab")}},
};

class TelnetStream : public testing::TestWithParam<StreamCase> {};

// The whole stream in a single feed() call, which also checks the dropped count.
TEST_P(TelnetStream, GivesTheSameEventsInOnePiece)
{
    Parser parser;
    std::vector<Event> events;
    parser.feed(GetParam().stream, events);
    EXPECT_EQ(merged(events), GetParam().expected);
    EXPECT_EQ(parser.droppedSubnegotiations(), GetParam().dropped);
}

TEST_P(TelnetStream, GivesTheSameEventsWhereverTheStreamIsCut)
{
    const std::string& stream = GetParam().stream;
    // Both cut points run up to and including stream.size(), so empty first, middle and last
    // pieces are fed too. Streams over 64 bytes step the second cut by 97, which keeps the
    // kMaxSubnegotiation-sized rows and the 257-byte EveryByteValue row from building a parser for
    // every pair of places.
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        // One cut at `first`, and a second cut at every place after it (a 3-piece stream).
        for (std::size_t second = first; second <= stream.size(); second += (stream.size() > 64 ? 97 : 1)) {
            Parser parser;
            std::vector<Event> events;
            parser.feed(std::string_view(stream).substr(0, first), events);
            parser.feed(std::string_view(stream).substr(first, second - first), events);
            parser.feed(std::string_view(stream).substr(second), events);
            // ASSERT stops at the first failing pair of cuts and names both places.
            ASSERT_EQ(merged(events), GetParam().expected) << "cut at " << first << " and " << second;
        }
    }
}

// One call per byte, the hardest split for state carried between feed() calls; the dropped count
// is not checked here.
TEST_P(TelnetStream, GivesTheSameEventsByteByByte)
{
    Parser parser;
    std::vector<Event> events;
    for (char byte : GetParam().stream)
        parser.feed(std::string_view(&byte, 1), events);
    EXPECT_EQ(merged(events), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetStream, testing::ValuesIn(kStreamCases),
                         testsupport::RowName());

struct EscapeCase {
    const char* name;
    std::string data;
    std::string wire;
};

const EscapeCase kEscapeCases[] = {
    {"NoIac", "abc", "abc"},
    {"OneIac", bytes({0xFF}), bytes({0xFF, 0xFF})},
    {"IacsAround", bytes({0xFF, 'a', 0xFF, 0xFF}), bytes({0xFF, 0xFF, 'a', 0xFF, 0xFF, 0xFF, 0xFF})},
    {"Empty", "", ""},
};

class TelnetEscape : public testing::TestWithParam<EscapeCase> {};

// Round trip: EscapeData must give `wire`, and parsing `wire` must give `data` back as one run.
TEST_P(TelnetEscape, DoublesIacAndTheParserUndoesIt)
{
    EXPECT_EQ(EscapeData(GetParam().data), GetParam().wire);
    Parser parser;
    std::vector<Event> events;
    parser.feed(GetParam().wire, events);
    // Empty input must give no events at all, not one empty Data event.
    EXPECT_EQ(merged(events), GetParam().data.empty() ? std::vector<Event> {} : std::vector<Event> {data(GetParam().data)});
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetEscape, testing::ValuesIn(kEscapeCases),
                         testsupport::RowName());

TEST(TelnetSubnegotiationEncoding, DoublesIacInsideThePayload)
{
    // Only payload bytes are doubled: the 0xFF inside is sent twice while the IAC SB header and
    // the IAC SE trailer stay single.
    EXPECT_EQ(Subnegotiation(44, bytes({1, 0, 0, 0xFF, 0})), bytes({IAC, SB, 44, 1, 0, 0, 0xFF, 0xFF, 0, IAC, SE}));
    // U32Value(0xFFFF) is four bytes 00 00 FF FF, and each FF is doubled inside the frame.
    EXPECT_EQ(corvanet::comport::Message(101, corvanet::comport::U32Value(0xFFFF)),
              bytes({IAC, SB, 44, 101, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, IAC, SE}));
    // Four bytes read most significant first: 0x0001C200 is 115200. Fewer than four bytes gives
    // nullopt.
    EXPECT_EQ(corvanet::comport::ReadU32(bytes({0, 1, 0xC2, 0})), 115200u);
    EXPECT_EQ(corvanet::comport::ReadU32(bytes({0, 1, 0xC2})), std::nullopt);
}

// What a server-side negotiator (BINARY, SGA and COM-PORT-OPTION both ways) answers.
struct NegotiationCase {
    const char* name;
    // Verb and option pairs fed to receive() one after another.
    std::vector<std::pair<int, int>> received; // after start()
    std::string answers;                       // all answers to `received`, in order
};

// `answers` holds only replies to `received`; the offers made by start() are checked separately.
// Agreeing to something already agreed or offered gets no reply, and only the first WONT after an
// agreement is acknowledged.
const NegotiationCase kNegotiationCases[] = {
    {"UnknownOptionOfferedIsRefused", {{WILL, 24}}, bytes({IAC, DONT, 24})},
    {"UnknownOptionAskedForIsRefused", {{DO, 24}}, bytes({IAC, WONT, 24})},
    {"EchoIsRefused", {{DO, Echo}, {WILL, Echo}}, bytes({IAC, WONT, Echo, IAC, DONT, Echo})},
    {"AgreementToOurOfferIsNotAnswered", {{DO, BinaryTransmission}, {WILL, ComPortOption}}, ""},
    {"RepeatedAgreementIsNotAnswered", {{WILL, ComPortOption}, {WILL, ComPortOption}}, ""},
    {"RefusalOfOurOfferIsNotAnswered", {{DONT, SuppressGoAhead}, {DONT, SuppressGoAhead}}, ""},
    {"SwitchingOffAnAgreedOptionIsAcknowledgedOnce",
     {{WILL, BinaryTransmission}, {WONT, BinaryTransmission}, {WONT, BinaryTransmission}},
     bytes({IAC, DONT, BinaryTransmission})},
    {"OfferAgainAfterRefusalIsAgreed", {{DONT, SuppressGoAhead}, {DO, SuppressGoAhead}}, bytes({IAC, WILL, SuppressGoAhead})},
};

class TelnetNegotiation : public testing::TestWithParam<NegotiationCase> {};

TEST_P(TelnetNegotiation, AnswersAsTheOptionRulesSay)
{
    // Both lists name the same three options; TracksWhatIsAgreed shows the first list is what
    // localEnabled() reports and the second what remoteEnabled() reports.
    Negotiator negotiator({BinaryTransmission, SuppressGoAhead, ComPortOption},
                          {BinaryTransmission, SuppressGoAhead, ComPortOption});
    const std::string offers = negotiator.start();
    // find() checks only that these two offers are present, so their order and any further offers
    // do not matter.
    EXPECT_NE(offers.find(bytes({IAC, DO, ComPortOption})), std::string::npos);
    EXPECT_NE(offers.find(bytes({IAC, WILL, BinaryTransmission})), std::string::npos);
    std::string answers;
    for (auto [verb, option] : GetParam().received)
        answers += negotiator.receive(std::uint8_t(verb), std::uint8_t(option));
    EXPECT_EQ(answers, GetParam().answers);
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetNegotiation, testing::ValuesIn(kNegotiationCases),
                         testsupport::RowName());

TEST(TelnetNegotiationState, TracksWhatIsAgreed)
{
    Negotiator negotiator({ComPortOption}, {BinaryTransmission});
    negotiator.start();
    // Offering the option in start() does not enable it; only the peer's DO does.
    EXPECT_FALSE(negotiator.localEnabled(ComPortOption));
    negotiator.receive(DO, ComPortOption);
    EXPECT_TRUE(negotiator.localEnabled(ComPortOption));
    negotiator.receive(WONT, BinaryTransmission);
    EXPECT_FALSE(negotiator.remoteEnabled(BinaryTransmission));
    negotiator.start(); // a new connection forgets the old one
    EXPECT_FALSE(negotiator.localEnabled(ComPortOption));
}

} // namespace
