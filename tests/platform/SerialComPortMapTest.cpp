/*
 * Tests how ComPortMap::devicePath turns a COM number into a device path. An explicit mapping set
 * by the program wins over a CORVANET_COMn environment variable, and that variable wins over the
 * default /dev/ttyS(n-1). An empty variable counts as unset. A second table switches on
 * mapped-numbers-only, where a number with no mapping resolves to an empty path. Mappings, that
 * mode and the environment are shared by the whole process, so every fixture undoes them in
 * TearDown and no row leaks into the next.
 */
#include "platform/ComPortMap.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <QByteArray>

using corvanet::ComPortMap;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// One table row: name labels the row in gtest output, and a null mapping or environment skips that
// step, so each row chooses which of the three sources are present.
struct MapCase {
    const char* name;
    int com;
    const char* mapping;     // nullptr: none set by the program
    const char* environment; // nullptr: variable unset
    const char* expected;
};

class SerialComPortMap : public testing::TestWithParam<MapCase> {
protected:
    // Runs after every row, pass or fail, so a mapping or variable set here cannot change the
    // resolution a later row sees.
    void TearDown() override
    {
        ComPortMap::clearMappings();
        qunsetenv(variable().constData());
    }
    // The variable name is built from the row's number, e.g. com 3 gives "CORVANET_COM3", so
    // TearDown unsets exactly the variable the body may have set.
    QByteArray variable() const { return "CORVANET_COM" + QByteArray::number(GetParam().com); }
};

// Sets the sources in the row, then resolves once: the expected path shows which source won.
TEST_P(SerialComPortMap, ResolvesExplicitThenEnvironmentThenTtyS)
{
    const MapCase& c = GetParam();
    if (c.mapping)
        ComPortMap::setMapping(c.com, QString::fromLatin1(c.mapping));
    if (c.environment)
        qputenv(variable().constData(), c.environment);
    EXPECT_EQ(ComPortMap::devicePath(c.com).toStdString(), c.expected);
}

// The default subtracts one from the number, so COM1 is /dev/ttyS0 and COM16 is /dev/ttyS15, while
// an empty variable for COM3 falls through to /dev/ttyS2.
INSTANTIATE_TEST_SUITE_P(Serial, SerialComPortMap,
    testing::Values(
        MapCase{"Com1IsTtyS0", 1, nullptr, nullptr, "/dev/ttyS0"},
        MapCase{"Com16IsTtyS15", 16, nullptr, nullptr, "/dev/ttyS15"},
        MapCase{"EnvironmentBeatsDefault", 3, nullptr, "/dev/pts/5", "/dev/pts/5"},
        MapCase{"EmptyEnvironmentIgnored", 3, nullptr, "", "/dev/ttyS2"},
        MapCase{"ExplicitBeatsEnvironment", 3, "/dev/ttyUSB0", "/dev/pts/5", "/dev/ttyUSB0"},
        MapCase{"ExplicitBeatsDefault", 7, "/dev/ttyACM1", nullptr, "/dev/ttyACM1"}),
    testsupport::RowName());

TEST(SerialComPortMapChanges, MappingAppliesToItsNumberOnlyAndCanBeCleared)
{
    ComPortMap::setMapping(4, QStringLiteral("/dev/ttyUSB3"));
    EXPECT_EQ(ComPortMap::devicePath(4), QStringLiteral("/dev/ttyUSB3"));
    // Only number 4 is mapped, so 5 takes the default, 5 - 1 = /dev/ttyS4.
    EXPECT_EQ(ComPortMap::devicePath(5), QStringLiteral("/dev/ttyS4"));
    ComPortMap::clearMapping(4);
    EXPECT_EQ(ComPortMap::devicePath(4), QStringLiteral("/dev/ttyS3"));
    // Mapped again so the next step shows that clearMappings, not just clearMapping, drops it.
    ComPortMap::setMapping(4, QStringLiteral("/dev/ttyUSB3"));
    ComPortMap::clearMappings();
    EXPECT_EQ(ComPortMap::devicePath(4), QStringLiteral("/dev/ttyS3"));
}

// Serving mapped numbers only: a number without a mapping names no device, never /dev/ttyS*.
struct MappedOnlyCase {
    const char* name;
    int com;
    const char* mapping;     // nullptr: none for this number
    const char* environment; // nullptr: variable unset
    // An empty string here is the path devicePath returns for a number that is not served.
    const char* expected;    // "" : not served
};

class SerialComPortMapMappedOnly : public testing::TestWithParam<MappedOnlyCase> {
protected:
    // The mode is on before the body sets any mapping, so every row resolves under it.
    void SetUp() override { ComPortMap::setMappedNumbersOnly(true); }
    void TearDown() override
    {
        // The mode is process-wide, so it is switched off before the next test resolves a number.
        ComPortMap::setMappedNumbersOnly(false);
        ComPortMap::clearMappings();
        qunsetenv(variable().constData());
    }
    QByteArray variable() const { return "CORVANET_COM" + QByteArray::number(GetParam().com); }
};

TEST_P(SerialComPortMapMappedOnly, ServesMappedNumbersOnly)
{
    const MappedOnlyCase& c = GetParam();
    // COM1 is mapped in every row, so the rows for other numbers show that one mapping serves its
    // own number only.
    ComPortMap::setMapping(1, QStringLiteral("/dev/ttyUSB0")); // the operator named some port
    if (c.mapping)
        ComPortMap::setMapping(c.com, QString::fromLatin1(c.mapping));
    if (c.environment)
        qputenv(variable().constData(), c.environment);
    EXPECT_EQ(ComPortMap::devicePath(c.com).toStdString(), c.expected);
}

// Without a mapping or a non-empty variable, every number gives "", whether it is small (2) or
// large (17, 10000).
INSTANTIATE_TEST_SUITE_P(Serial, SerialComPortMapMappedOnly,
    testing::Values(
        MappedOnlyCase{"MappedNumber", 1, nullptr, nullptr, "/dev/ttyUSB0"},
        MappedOnlyCase{"EnvironmentMapping", 3, nullptr, "/dev/pts/5", "/dev/pts/5"},
        MappedOnlyCase{"UnmappedNumber", 2, nullptr, nullptr, ""},
        MappedOnlyCase{"EmptyEnvironmentIsNoMapping", 3, nullptr, "", ""},
        MappedOnlyCase{"BeyondSixteen", 17, nullptr, nullptr, ""},
        MappedOnlyCase{"LargeNumber", 10000, nullptr, nullptr, ""}),
    testsupport::RowName());

// No fixture here: the test clears and unsets for itself before and after.
TEST(SerialComPortMapGiven, AnyMappingCountsExplicitAndEnvironment)
{
    ComPortMap::clearMappings();
    qunsetenv("CORVANET_COM12");
    // Asserted, not expected: if another CORVANET_COMn were set in the environment, the later
    // false check would fail for a reason unrelated to this code.
    ASSERT_FALSE(ComPortMap::anyMappingGiven()) << "no CORVANET_COMn may be set for this test";
    ComPortMap::setMapping(5, QStringLiteral("/dev/ttyUSB4"));
    EXPECT_TRUE(ComPortMap::anyMappingGiven());
    ComPortMap::clearMappings();
    qputenv("CORVANET_COM12", "/dev/pts/9");
    EXPECT_TRUE(ComPortMap::anyMappingGiven());
    // An empty value does not count as a mapping, just as devicePath ignores it.
    qputenv("CORVANET_COM12", "");
    EXPECT_FALSE(ComPortMap::anyMappingGiven());
    qunsetenv("CORVANET_COM12");
}

} // namespace
