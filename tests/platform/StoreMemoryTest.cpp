// The rules every property store keeps, on the in-memory store: defaults are not recorded,
// keys ignore letter case, values keep their type, and a refused write reaches the caller.

#include "corvanet/MemoryPropertyStore.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <ostream>

using corvanet::MemoryPropertyStore;
using corvanet::StoreError;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

struct DefaultCase {
    const char* name;
    // recorded tells whether writeProperty must keep an entry for this value and default.
    QVariant value;
    QVariant defaultValue;
    bool recorded;
};

class StoreDefault : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(StoreDefault, ValueEqualToItsDefaultIsNotRecordedAndRemovesAnEarlierEntry)
{
    const DefaultCase& row = GetParam();
    MemoryPropertyStore store;
    // The earlier entry is set directly, so a write equal to its default must remove it, not only
    // skip recording. Writing "Key" and reading "KEY" also checks case folding.
    store.setEntry(QStringLiteral("key"), QStringLiteral("earlier"));

    store.writeProperty(QStringLiteral("Key"), row.value, row.defaultValue);

    EXPECT_EQ(store.entries().contains(QStringLiteral("key")), row.recorded);
    const QVariant read = store.readProperty(QStringLiteral("KEY"), row.defaultValue);
    if (row.recorded) {
        EXPECT_EQ(read.typeId(), row.value.typeId()) << "the value keeps its type";
        EXPECT_EQ(read, row.value);
    } else {
        EXPECT_EQ(read, row.defaultValue);
    }
}

// Numbers are compared by value across types: int32 3 equals int16 3, and 2.0 equals 2. 65539 is
// 65536 + 3, so it would match 3 only if cut to 16 bits. Text is compared with case, and null text
// equals "". A number against text, or a bool against a number, never counts as equal.
INSTANTIATE_TEST_SUITE_P(
    Store, StoreDefault,
    ::testing::Values(
        DefaultCase{"Int32EqualsInt16Default", qint32(3), QVariant::fromValue(qint16(3)), false},
        DefaultCase{"Int32DiffersFromInt16Default", qint32(3), QVariant::fromValue(qint16(2)), true},
        DefaultCase{"Int32BeyondInt16Range", qint32(65539), QVariant::fromValue(qint16(3)), true},
        DefaultCase{"NegativeInt32EqualsInt16Default", qint32(-1), QVariant::fromValue(qint16(-1)), false},
        DefaultCase{"DoubleEqualsIntegerDefault", 2.0, QVariant::fromValue(qint16(2)), false},
        DefaultCase{"TextEqual", QStringLiteral("None"), QStringLiteral("None"), false},
        DefaultCase{"TextDiffersInCase", QStringLiteral("none"), QStringLiteral("None"), true},
        DefaultCase{"EmptyTextEqual", QString(), QStringLiteral(""), false},
        DefaultCase{"BoolEqual", true, true, false},
        DefaultCase{"BoolDiffers", false, true, true},
        DefaultCase{"NumberAgainstTextDefault", qint32(3), QStringLiteral("3"), true},
        DefaultCase{"BoolAgainstNumberDefault", false, QVariant::fromValue(qint16(0)), true}),
    testsupport::RowName());

TEST(StoreMemory, KeysIgnoreLetterCaseAndAreKeptInLowerCase)
{
    MemoryPropertyStore store;
    // This first write equals its default 11 and records nothing. The second records 4 under one
    // lower-case key.
    store.writeProperty(QStringLiteral("ComPort10"), qint32(11), QVariant::fromValue(qint16(11)));
    store.writeProperty(QStringLiteral("ComPort10"), qint32(4), QVariant::fromValue(qint16(11)));
    store.writeProperty(QStringLiteral("TerminalType"), QStringLiteral("Client"), QStringLiteral("Server"));

    EXPECT_EQ(store.entries().keys(), (QStringList{QStringLiteral("comport10"), QStringLiteral("terminaltype")}));
    // The default passed is a plain int, but the stored int32 comes back.
    EXPECT_EQ(store.readProperty(QStringLiteral("COMPORT10"), 0), QVariant(qint32(4)));
    EXPECT_EQ(store.readProperty(QStringLiteral("terminaltype"), QString()), QVariant(QStringLiteral("Client")));
}

TEST(StoreMemory, MissingKeyReadsAsItsDefault)
{
    MemoryPropertyStore store;
    store.setEntry(QStringLiteral("comport10"), qint32(11));
    // A missing key returns the default as given, int16 type included. A present key returns the
    // stored value even when it equals the default.
    EXPECT_EQ(store.readProperty(QStringLiteral("ComPort2"), QVariant::fromValue(qint16(3))),
              QVariant::fromValue(qint16(3)));
    EXPECT_EQ(store.readProperty(QStringLiteral("ComPort10"), QVariant::fromValue(qint16(11))), QVariant(qint32(11)));
}

// setEntry skips the default rule and takes keys that begin with an underscore. It still lowers
// the key, since "_ExtentX" is found as "_extentx".
TEST(StoreMemory, SetEntryRecordsEvenADefaultValueAndContainerKeys)
{
    MemoryPropertyStore store;
    store.setEntry(QStringLiteral("_ExtentX"), qint32(847));
    store.setEntry(QStringLiteral("_extenty"), qint32(847));
    store.setEntry(QStringLiteral("RxData1"), false);
    EXPECT_EQ(store.entries().size(), 3);
    EXPECT_EQ(store.readProperty(QStringLiteral("_extentx"), 0), QVariant(qint32(847)));
}

TEST(StoreMemory, AFailingWriteThrowsAndRecordsNothingForThatKey)
{
    MemoryPropertyStore store;
    // Writes to this key are refused whatever its letter case. An empty key lifts the refusal
    // again.
    store.failWritesAt(QStringLiteral("PortLocal"));
    store.writeProperty(QStringLiteral("NumConnection"), qint32(2), QVariant::fromValue(qint16(1)));

    EXPECT_THROW(store.writeProperty(QStringLiteral("portlocal"), qint32(5000), QVariant::fromValue(qint16(1024))),
                 StoreError);
    EXPECT_EQ(store.entries().keys(), QStringList{QStringLiteral("numconnection")});

    store.failWritesAt({});
    store.writeProperty(QStringLiteral("PortLocal"), qint32(5000), QVariant::fromValue(qint16(1024)));
    EXPECT_EQ(store.readProperty(QStringLiteral("PortLocal"), 0), QVariant(qint32(5000)));
}

TEST(StoreMemory, RefusesAnEmptyKeyAndUnsupportedTypes)
{
    MemoryPropertyStore store;
    // The value differs from its default, so the refusal comes from the empty key and not from the
    // default rule. A byte array and an empty QVariant are refused as types, and the store stays
    // empty.
    EXPECT_THROW(store.writeProperty({}, qint32(1), qint32(0)), StoreError);
    EXPECT_THROW(store.writeProperty(QStringLiteral("k"), QByteArray("x"), QString()), StoreError);
    EXPECT_THROW(store.setEntry(QStringLiteral("k"), QVariant()), StoreError);
    EXPECT_TRUE(store.entries().isEmpty());
}

} // namespace
