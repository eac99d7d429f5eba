// What comes from the network is checked before anything shows it: the TXT record of a server,
// the names printed or shown, and the table that makes servers of the instances a browse reports.

#include "discovery/DiscoveredServerTable.h"
#include "platform/PrintableText.h"
#include "discovery/ServerRecord.h"
#include "discovery/SightingQueue.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

namespace {

using corvanet::DiscoveredServerTable;
using corvanet::PrintableText;
using corvanet::ResolvedInstance;
using corvanet::ServerRecord;
using corvanet::ServiceInstanceKey;
using corvanet::SightingQueue;
using Change = DiscoveredServerTable::Change;
using testsupport::PrintTo;

// coms and tls are compared only for cases where accepted is true.
struct TxtCase {
    const char* name;
    QList<QByteArray> txt;
    bool accepted;
    QList<int> coms = {};
    bool tls = false;
};

class ServerRecordFromTxt : public testing::TestWithParam<TxtCase> {};

TEST_P(ServerRecordFromTxt, TakesOnlyWhatAServerWrites)
{
    const TxtCase& c = GetParam();
    // fromTxt returns nullopt for a rejected record, and has_value is checked first so a wrong
    // accept or reject stops the case before fields are read.
    const std::optional<ServerRecord> record = ServerRecord::fromTxt(c.txt);
    ASSERT_EQ(record.has_value(), c.accepted);
    if (record) {
        EXPECT_EQ(record->coms, c.coms);
        EXPECT_EQ(record->tls, c.tls);
    }
}

// Accepted: the record's own toTxt output, an empty coms list, keys in any case and order with
// unknown keys ignored and version 2, and the first of a repeated key. "Coms=3,1" comes back
// sorted as {1, 3}. Rejected: COM numbers out of range, zero, repeated, non-numeric or signed; a
// missing, zero or overflowing version; a tls value other than 0 or 1; a non-hex id or a
// 65-character id; no strings at all; and a string with an embedded NUL byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerRecordFromTxt,
    testing::Values(
        TxtCase {"as_written", ServerRecord {1, {1, 2, 16}, true, "00ff"}.toTxt(), true, {1, 2, 16}, true},
        TxtCase {"no_coms_served", {"v=1", "coms=", "tls=0", "id=ab"}, true, {}, false},
        TxtCase {"keys_any_case_and_order_unknown_skipped", {"ID=ab", "x=y", "TLS=1", "Coms=3,1", "v=2"}, true, {1, 3}, true},
        TxtCase {"first_of_a_repeated_key_counts", {"v=1", "coms=4", "coms=junk", "tls=0", "id=ab"}, true, {4}, false},
        TxtCase {"com_out_of_range", {"v=1", "coms=1,99", "tls=0", "id=ab"}, false},
        TxtCase {"com_zero", {"v=1", "coms=0", "tls=0", "id=ab"}, false},
        TxtCase {"com_repeated", {"v=1", "coms=2,2", "tls=0", "id=ab"}, false},
        TxtCase {"com_not_a_number", {"v=1", "coms=1;rm -rf /", "tls=0", "id=ab"}, false},
        TxtCase {"com_signed", {"v=1", "coms=+1", "tls=0", "id=ab"}, false},
        TxtCase {"version_missing", {"coms=1", "tls=0", "id=ab"}, false},
        TxtCase {"version_zero", {"v=0", "coms=1", "tls=0", "id=ab"}, false},
        TxtCase {"version_huge", {"v=99999999999", "coms=1", "tls=0", "id=ab"}, false},
        TxtCase {"tls_not_a_flag", {"v=1", "coms=1", "tls=maybe", "id=ab"}, false},
        TxtCase {"id_not_hex", {"v=1", "coms=1", "tls=0", "id=../../etc"}, false},
        TxtCase {"id_too_long", {"v=1", "coms=1", "tls=0", "id=" + QByteArray(65, 'a')}, false},
        TxtCase {"nothing", {}, false},
        TxtCase {"binary", {QByteArray("v=1\0", 4), "coms=1", "tls=0", "id=ab"}, false}),
    testsupport::RowName());

struct PrintCase {
    const char* name;
    QString text;
    QString shown;
};

class PrintableNetworkText : public testing::TestWithParam<PrintCase> {};

TEST_P(PrintableNetworkText, EscapesWhatATerminalWouldAct)
{
    // PrintableText returns the escaped, possibly shortened text that is compared as shown.
    EXPECT_EQ(PrintableText(GetParam().text), GetParam().shown);
}

// Printable non-ASCII text is kept. Control characters, C1 controls and the bidi override become
// \x plus their hex code. A backslash is doubled so a real "\x0a" in a name cannot pass for an
// escape. Text of 70 characters is cut to 63 plus "...", 66 in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableNetworkText,
    testing::Values(PrintCase {"plain", QStringLiteral("Bench 3 (Lab)"), QStringLiteral("Bench 3 (Lab)")},
                    PrintCase {"unicode_kept", QStringLiteral("Prüfstand – Ω"), QStringLiteral("Prüfstand – Ω")},
                    PrintCase {"newline_and_tab", QStringLiteral("a\nb\tc"), QStringLiteral("a\\x0ab\\x09c")},
                    PrintCase {"terminal_escape", QStringLiteral("\x1b]0;pwned\x07"), QStringLiteral("\\x1b]0;pwned\\x07")},
                    PrintCase {"backslash", QStringLiteral("a\\x0a"), QStringLiteral("a\\\\x0a")},
                    PrintCase {"c1_control", QString(QChar(0x9b)) + QStringLiteral("2J"), QStringLiteral("\\x9b2J")},
                    PrintCase {"bidi_override", QString(QChar(0x202e)) + QStringLiteral("txt.exe"), QStringLiteral("\\x202etxt.exe")},
                    PrintCase {"too_long", QString(70, u'x'), QString(63, u'x') + QStringLiteral("...")}),
    testsupport::RowName());

// Every instance carries the same host, version 1, no TLS and id "0123". Only address, port and
// COM list vary between calls.
ResolvedInstance instance(const char* address, quint16 port, const QList<int>& coms)
{
    return {QStringLiteral("bench.local"), QHostAddress(QString::fromLatin1(address)), port,
            ServerRecord {1, coms, false, "0123"}.toTxt()};
}

TEST(DiscoveredServerTable, OneServerFromItsInstancesFoundChangedAndLost)
{
    DiscoveredServerTable table;
    // The two keys differ only in their second field and share the name "bench", so the table is
    // expected to merge them into one server.
    const ServiceInstanceKey v6 {2, 1, QStringLiteral("bench"), QStringLiteral("local")};
    const ServiceInstanceKey v4 {2, 0, QStringLiteral("bench"), QStringLiteral("local")};

    DiscoveredServerTable::Event event = table.resolved(v6, instance("fd00::7", 1024, {1}));
    ASSERT_EQ(event.change, Change::Found);
    EXPECT_EQ(event.server.name, QStringLiteral("bench"));
    EXPECT_EQ(event.server.coms, QList<int> {1});

    // The second instance only adds an address, so it reports Changed rather than Found. The
    // expected list puts the IPv4 address first.
    event = table.resolved(v4, instance("192.0.2.7", 1024, {1}));
    ASSERT_EQ(event.change, Change::Changed) << "a second address of the same server";
    EXPECT_EQ(event.server.addresses, (QList<QHostAddress> {QHostAddress("192.0.2.7"), QHostAddress("fd00::7")}));
    EXPECT_EQ(table.servers().size(), 1);

    // Re-resolving with identical data must report None, and changing only the COM list must
    // report Changed.
    EXPECT_EQ(table.resolved(v4, instance("192.0.2.7", 1024, {1})).change, Change::None) << "nothing new";
    EXPECT_EQ(table.resolved(v6, instance("fd00::7", 1024, {1, 2})).change, Change::Changed);

    // A record that turns bad counts as gone; the server lives on in its other instance.
    ResolvedInstance hostile = instance("fd00::7", 1024, {1});
    // COM 999 fails ServerRecord::fromTxt, so this resolve acts like a removal of the v6 instance.
    hostile.txt = {"v=1", "coms=1,999", "tls=0", "id=0123"};
    event = table.resolved(v6, hostile);
    EXPECT_EQ(event.change, Change::Changed);
    EXPECT_EQ(event.server.addresses, QList<QHostAddress> {QHostAddress("192.0.2.7")});

    // Removing the last remaining instance reports Lost with the server's name and empties the
    // table.
    event = table.removed(v4);
    ASSERT_EQ(event.change, Change::Lost);
    EXPECT_EQ(event.server.name, QStringLiteral("bench"));
    EXPECT_TRUE(table.servers().isEmpty());
}

TEST(DiscoveredServerTable, BoundedWhateverTheNetworkAnnounces)
{
    DiscoveredServerTable table;
    // Every name differs, so each instance would be its own server. The count must stop at
    // kMaxInstances even though 100 more were resolved.
    for (int n = 0; n < DiscoveredServerTable::kMaxInstances + 100; ++n)
        table.resolved({1, 0, QStringLiteral("flood %1").arg(n), QStringLiteral("local")}, instance("192.0.2.9", 1, {}));
    EXPECT_EQ(table.servers().size(), DiscoveredServerTable::kMaxInstances);
}

ServiceInstanceKey sighting(int n)
{
    return {1, 0, QStringLiteral("record %1").arg(n), QStringLiteral("local")};
}

TEST(SightingQueue, PastItsSlotsASightingWaitsAndTakesTheFirstSlotThatFrees)
{
    SightingQueue queue;
    const int room = int(SightingQueue::kMaxResolving);
    // Each new sighting takes a resolving slot until kMaxResolving are used. Seeing one of them
    // again gives Known.
    for (int n = 0; n < room; ++n)
        ASSERT_EQ(queue.seen(sighting(n)), SightingQueue::Outcome::Resolve);
    EXPECT_FALSE(queue.isCut());
    EXPECT_EQ(queue.seen(sighting(0)), SightingQueue::Outcome::Known);

    // With every slot in use, three new sightings wait. Seeing a waiting one again gives Known and
    // is not queued a second time.
    for (int n = room; n < room + 3; ++n)
        EXPECT_EQ(queue.seen(sighting(n)), SightingQueue::Outcome::Waiting);
    EXPECT_EQ(queue.seen(sighting(room)), SightingQueue::Outcome::Known) << "a waiting sighting is not queued twice";
    EXPECT_TRUE(queue.isCut());
    EXPECT_EQ(queue.waitingCount(), 3);

    // One that waits is withdrawn: it leaves the line and frees no slot.
    EXPECT_EQ(queue.gone(sighting(room + 1)), std::nullopt);
    EXPECT_EQ(queue.waitingCount(), 2);
    // Slots that free go to those waiting, first seen first.
    EXPECT_EQ(queue.gone(sighting(7)), sighting(room));
    EXPECT_TRUE(queue.isResolving(sighting(room)));
    EXPECT_EQ(queue.gone(sighting(8)), sighting(room + 2));
    EXPECT_FALSE(queue.isCut());
    EXPECT_EQ(queue.gone(sighting(9)), std::nullopt) << "nobody waits";
    // Three slots freed (7, 8, 9) and two refilled (room, room + 2) leave room - 1 resolving.
    EXPECT_EQ(queue.resolvingCount(), room - 1);
    EXPECT_EQ(queue.gone(sighting(9)), std::nullopt) << "gone twice";
    EXPECT_EQ(queue.resolvingCount(), room - 1);
}

TEST(SightingQueue, PastItsWaitingLineASightingIsDroppedAndAskedForAgainOnceTheLineIsEmpty)
{
    SightingQueue queue;
    const int held = int(SightingQueue::kMaxResolving + SightingQueue::kMaxWaiting);
    // kMaxResolving sightings fill the slots and the next kMaxWaiting fill the waiting line. Past
    // that, each new sighting is Dropped and counted.
    for (int n = 0; n < held; ++n)
        ASSERT_NE(queue.seen(sighting(n)), SightingQueue::Outcome::Dropped) << n;
    EXPECT_EQ(queue.seen(sighting(held)), SightingQueue::Outcome::Dropped);
    EXPECT_EQ(queue.seen(sighting(held + 1)), SightingQueue::Outcome::Dropped);
    EXPECT_EQ(queue.droppedCount(), 2);
    EXPECT_FALSE(queue.takeCatchUp()) << "the line is not empty yet";

    // Each removal frees a slot that the next waiting sighting takes, so gone returns a key every
    // time. This assumes kMaxWaiting is no larger than kMaxResolving.
    for (int n = 0; n < int(SightingQueue::kMaxWaiting); ++n)
        ASSERT_TRUE(queue.gone(sighting(n)).has_value());
    EXPECT_EQ(queue.waitingCount(), 0);
    EXPECT_TRUE(queue.isCut()) << "what was dropped is still unseen";
    // takeCatchUp reports true once after the line empties while drops are outstanding, then
    // false.
    EXPECT_TRUE(queue.takeCatchUp());
    EXPECT_FALSE(queue.takeCatchUp()) << "once";
    // Reported again, the dropped sightings are taken as the room allows.
    EXPECT_EQ(queue.seen(sighting(held)), SightingQueue::Outcome::Waiting);
    EXPECT_EQ(queue.seen(sighting(0)), SightingQueue::Outcome::Waiting);
    EXPECT_EQ(queue.seen(sighting(held - 1)), SightingQueue::Outcome::Known);
}

} // namespace
