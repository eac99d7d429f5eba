#include "platform/ComPortMap.h"

#include <gtest/gtest.h>

#include <QByteArray>

using corvanet::ComPortMap;

namespace {

struct MapCase {
    const char* name;
    int com;
    const char* mapping;     // nullptr: none set by the program
    const char* environment; // nullptr: variable unset
    const char* expected;
};

class SerialComPortMap : public testing::TestWithParam<MapCase> {
protected:
    void TearDown() override
    {
        ComPortMap::clearMappings();
        qunsetenv(variable().constData());
    }
    QByteArray variable() const { return "CORVANET_COM" + QByteArray::number(GetParam().com); }
};

TEST_P(SerialComPortMap, ResolvesExplicitThenEnvironmentThenTtyS)
{
    const MapCase& c = GetParam();
    if (c.mapping)
        ComPortMap::setMapping(c.com, QString::fromLatin1(c.mapping));
    if (c.environment)
        qputenv(variable().constData(), c.environment);
    EXPECT_EQ(ComPortMap::devicePath(c.com).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialComPortMap,
    testing::Values(
        MapCase{"Com1IsTtyS0", 1, nullptr, nullptr, "/dev/ttyS0"},
        MapCase{"Com16IsTtyS15", 16, nullptr, nullptr, "/dev/ttyS15"},
        MapCase{"EnvironmentBeatsDefault", 3, nullptr, "/dev/pts/5", "/dev/pts/5"},
        MapCase{"EmptyEnvironmentIgnored", 3, nullptr, "", "/dev/ttyS2"},
        MapCase{"ExplicitBeatsEnvironment", 3, "/dev/ttyUSB0", "/dev/pts/5", "/dev/ttyUSB0"},
        MapCase{"ExplicitBeatsDefault", 7, "/dev/ttyACM1", nullptr, "/dev/ttyACM1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialComPortMapChanges, MappingAppliesToItsNumberOnlyAndCanBeCleared)
{
    ComPortMap::setMapping(4, QStringLiteral("/dev/ttyUSB3"));
    EXPECT_EQ(ComPortMap::devicePath(4), QStringLiteral("/dev/ttyUSB3"));
    EXPECT_EQ(ComPortMap::devicePath(5), QStringLiteral("/dev/ttyS4"));
    ComPortMap::clearMapping(4);
    EXPECT_EQ(ComPortMap::devicePath(4), QStringLiteral("/dev/ttyS3"));
    ComPortMap::setMapping(4, QStringLiteral("/dev/ttyUSB3"));
    ComPortMap::clearMappings();
    EXPECT_EQ(ComPortMap::devicePath(4), QStringLiteral("/dev/ttyS3"));
}

} // namespace
