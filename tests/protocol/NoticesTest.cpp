// Notices read back by their fixed form: each one our server sends is recognised with the port
// or COM it names, and a text that only looks like one is no notice of ours.

#include "protocol/Notices.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

namespace {

using namespace corvanet::protocol;
using testsupport::PrintTo;

struct NoticeCase {
    const char* name;
    std::string text;
    NoticeKind kind;
    std::optional<int> port;
    std::optional<int> com;
};

class Notices : public testing::TestWithParam<NoticeCase> {};

// Each row's text is read back by ReadNotice. The kind is compared as an int, so a mismatch prints
// as a number. The text is streamed after each check, so a failure shows the exact notice that was
// read.
TEST_P(Notices, AreReadBackByTheirForm)
{
    const Notice notice = ReadNotice(GetParam().text);
    EXPECT_EQ(int(notice.kind), int(GetParam().kind)) << GetParam().text;
    EXPECT_EQ(notice.port, GetParam().port) << GetParam().text;
    EXPECT_EQ(notice.com, GetParam().com) << GetParam().text;
}

// A held notice keeps its holder's words whole. HolderInShort cuts a holder down to the address
// plus the protocol it came by. A text it does not recognise, like "a bench program", comes back
// unchanged.
TEST(Notices, AHoldersNameIsReadBackAndSaidInShort)
{
    const Notice held = ReadNotice(HeldNotice(3, "a Tarlink client at 192.0.2.7:51000"));
    EXPECT_EQ(held.holder, "a Tarlink client at 192.0.2.7:51000");
    EXPECT_EQ(HolderInShort(held.holder), "192.0.2.7:51000 (our protocol)");
    EXPECT_EQ(HolderInShort("the RFC 2217 client at 192.0.2.8:40000 on port 2217"), "192.0.2.8:40000 (RFC 2217)");
    EXPECT_EQ(HolderInShort("a bench program"), "a bench program");
}

// Rows built by the notice builders must read back with the second number they were given as the
// port. DeviceBackNotice(16, 15) gives port 15, and RefusedNotice(4, 9, …) gives 9. The Held row
// is the one whose number comes back as com, 12, with no port. Hand-written rows that break the
// form read as Other with no numbers: no act before "refused", COMx instead of a number, port 16,
// plain words, or nothing at all.
INSTANTIATE_TEST_SUITE_P(
    Protocol, Notices,
    testing::Values(NoticeCase {"DeviceLost", DeviceLostNotice(3, 0, "hang-up"), NoticeKind::DeviceLost, 0, {}},
                    NoticeCase {"DeviceBack", DeviceBackNotice(16, 15), NoticeKind::DeviceBack, 15, {}},
                    NoticeCase {"Replaced", ReplacedNotice("192.0.2.7"), NoticeKind::Replaced, {}, {}},
                    NoticeCase {"Stopping", StoppingNotice(), NoticeKind::Stopping, {}, {}},
                    NoticeCase {"TakenOver", TakenOverNotice(3, 2, "192.0.2.7:51000"), NoticeKind::TakenOver, 2, {}},
                    NoticeCase {"Held", HeldNotice(12, "a Tarlink client at 192.0.2.7:51000"), NoticeKind::Held, {}, 12},
                    NoticeCase {"Full", FullNotice(32), NoticeKind::Full, {}, {}},
                    NoticeCase {"DroppedFromShare", DroppedFromShareNotice(3, 1, "this client read too slowly"),
                                NoticeKind::DroppedFromShare, 1, {}},
                    NoticeCase {"SettingsChanged", SettingsChangedNotice(3, 4, "19200,E,7,1"), NoticeKind::SettingsChanged, 4, {}},
                    NoticeCase {"SetupRefused", RefusedNotice(3, 0, "setup", "COM3 is open: close it before choosing another port"),
                                NoticeKind::Refused, 0, {}},
                    NoticeCase {"OpenRefusedForWordsOfAnotherNotice", RefusedNotice(4, 9, "open", "COM4 lost its device"),
                                NoticeKind::Refused, 9, {}},
                    NoticeCase {"RefusedWithoutAct", "COM3 (port 0) refused: busy", NoticeKind::Other, {}, {}},
                    NoticeCase {"HeldWithoutNumber", "COMx is held by someone: not opened", NoticeKind::Other, {}, {}},
                    NoticeCase {"PortOutOfRange", "COM3 (port 16) is back: open again", NoticeKind::Other, {}, {}},
                    NoticeCase {"PlainWords", "the port is busy", NoticeKind::Other, {}, {}},
                    NoticeCase {"Empty", "", NoticeKind::Other, {}, {}}),
    testsupport::RowName());

} // namespace
