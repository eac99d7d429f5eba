// Saving and loading the shared settings through the container's property store.
#include "corvanet/ControlError.h"
#include "core/SharedState.h"
#include "corvanet/Tarlink.h"
#include "corvanet/FilePropertyStore.h"
#include "corvanet/MemoryPropertyStore.h"
#include "testing/RecordingHost.h"
#include "settings/Persistence.h"
#include "support/RowName.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace corvanet;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// The settings table is shared by the whole process, so InitProperties resets it to new-instance
// values before each test. The store starts empty.
class PersistenceFixture : public ::testing::Test {
protected:
    void SetUp() override { control.InitProperties(); }
    RecordingHost host;
    Tarlink control {host};
    MemoryPropertyStore store;
};

// Default-constructed tables hold empty text, zero and false until some instance initialises them.
TEST(SettingsTable, HoldsEmptyValuesBeforeAnyInstanceInitialises)
{
    PortSettingsTable table;
    NetSettings net;
    EXPECT_EQ(table.text(PortColumn::BitsPerSecond, 0), "");
    EXPECT_EQ(table.number(PortColumn::ComPort, 15), 0);
    EXPECT_FALSE(table.flag(PortColumn::SetDTR, 7));
    EXPECT_EQ(net.TerminalType, "");
    EXPECT_EQ(net.PortLocal, 0);
}

// There are 16 keys per port column in column order. ComPort1 at index 80 makes ComPort the sixth
// column. Thirteen columns fill indexes 0 to 207, the five network keys take 208 to 212, and
// SignalEnable takes the last 16: 208 + 5 + 16 = 229.
TEST_F(PersistenceFixture, KeysAreTheSavedNamesInOrder)
{
    const auto& keys = Persistence::keys();
    ASSERT_EQ(keys.size(), 229u);
    EXPECT_EQ(keys[0].name, "BitsPerSecond1");
    EXPECT_EQ(keys[15].name, "BitsPerSecond16");
    EXPECT_EQ(keys[80].name, "ComPort1");
    EXPECT_EQ(keys[207].name, "SetRTS16");
    EXPECT_EQ(keys[208].name, "NumConnection");
    EXPECT_EQ(keys[212].name, "TerminalType");
    EXPECT_EQ(keys[213].name, "SignalEnable1");
    EXPECT_EQ(keys[228].name, "SignalEnable16");
    // Integer defaults go to the store as 16-bit values.
    EXPECT_EQ(keys[80].defaultValue.metaType().id(), QMetaType::Short);
    // The ComPort key default is its row number plus 2: 2 for ComPort1 and 17 for ComPort16 at
    // index 95.
    EXPECT_EQ(keys[80].defaultValue.toInt(), 2);
    EXPECT_EQ(keys[95].defaultValue.toInt(), 17);
}

// A new instance sets every ComPort to 3, and the key defaults are 2, 3, 4 and so on. Only
// ComPort2 matches its default, so 15 entries are saved, under lower-case keys.
TEST_F(PersistenceFixture, ANewInstanceSavesOnlyTheComPortsThatDifferFromTheirKeyDefault)
{
    control.WriteProperties(store);
    QStringList expected {"comport1"};
    for (int n = 3; n <= 16; ++n)
        expected << QString("comport%1").arg(n);
    expected.sort();
    QStringList saved = store.entries().keys();
    saved.sort();
    EXPECT_EQ(saved, expected);
    for (const QVariant& value : store.entries())
        EXPECT_EQ(value.toInt(), 3);
    // Values are saved as 32-bit ints even though the key defaults are 16-bit.
    EXPECT_EQ(store.entries().value("comport1").metaType().id(), QMetaType::Int); // values are 32-bit
}

// Loading an empty store writes each key default, not the new-instance value. So row 0's ComPort
// becomes 2 rather than 3, and TerminalType reverts from Client to Server.
TEST_F(PersistenceFixture, LoadingAnEmptyStoreGivesEveryKeyItsDefault)
{
    control.setTerminalType("Client");
    control.ReadProperties(store);
    for (int row = 0; row < 16; ++row)
        EXPECT_EQ(SharedState::instance().ports.number(PortColumn::ComPort, row), row + 2);
    EXPECT_EQ(control.TerminalType(), "Server");
    EXPECT_EQ(control.PortRemote(), 1024);
    EXPECT_TRUE(control.SetDTR9());
}

// A text with a comma, quotes, CR/LF and a control character must survive the file round trip
// unchanged.
TEST_F(PersistenceFixture, SaveThenLoadRestoresEverySetting)
{
    control.setComPort2(3); // equal to its key default: not recorded, yet restored
    control.setComPort5(9);
    control.setParity4("Even");
    control.setTxData16(QString("a,b \"c\"\r\n\x01"));
    control.setRxData1(true);
    control.setInputLength8(12);
    control.setSetDTR1(false);
    control.setSignalEnable16(true);
    control.setPortLocal(4000);
    control.setPortRemote(4001);
    control.setHostRemote("10.1.2.3");
    control.setNumConnection(2);
    control.setTerminalType("Client");

    QTemporaryDir dir;
    const QString path = dir.filePath("console.props");
    {
        FilePropertyStore file(path);
        control.WriteProperties(file);
        file.save();
    }
    // Resetting between save and load ensures the checked values come from the file, not from what
    // is left in the table.
    control.InitProperties();
    FilePropertyStore reloaded(path);
    control.ReadProperties(reloaded);

    EXPECT_EQ(control.ComPort2(), 3);
    EXPECT_EQ(control.ComPort5(), 9);
    // ComPort1 keeps its new-instance 3: it was saved because it differs from its key default of
    // 2.
    EXPECT_EQ(control.ComPort1(), 3);
    EXPECT_EQ(control.Parity4(), "Even");
    EXPECT_EQ(control.TxData16().toString(), QString("a,b \"c\"\r\n\x01"));
    EXPECT_TRUE(control.RxData1());
    EXPECT_EQ(control.InputLength8(), 12);
    EXPECT_FALSE(control.SetDTR1());
    EXPECT_TRUE(control.SignalEnable16());
    EXPECT_EQ(control.PortLocal(), 4000);
    EXPECT_EQ(control.PortRemote(), 4001);
    EXPECT_EQ(control.HostRemote(), "10.1.2.3");
    EXPECT_EQ(control.NumConnection(), 2);
    EXPECT_EQ(control.TerminalType(), "Client");
}

// ComPort2 is absent from the store, so it gets its key default, 3.
TEST_F(PersistenceFixture, KeysMatchWithoutRegardToCase)
{
    store.setEntry("COMPORT10", qint32(11));
    store.setEntry("PortRemote", qint32(5555));
    control.ReadProperties(store);
    EXPECT_EQ(control.ComPort10(), 11);
    EXPECT_EQ(control.ComPort2(), 3);
    EXPECT_EQ(control.PortRemote(), 5555);
}

// key is the store's name and property is the control's exact name. expected is compared only as
// text.
struct LoadCase {
    const char* name;
    const char* key;
    QVariant stored;
    const char* property;
    QVariant expected;
};

class LoadConversion : public PersistenceFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadConversion, ConvertsTheStoredValueToTheSettingsType)
{
    store.setEntry(GetParam().key, GetParam().stored);
    control.ReadProperties(store);
    // The comparison is by text, so the int 2 matches a stored 2, and true matches "true".
    EXPECT_EQ(control.property(GetParam().property).toString(), GetParam().expected.toString());
}

INSTANTIATE_TEST_SUITE_P(
    Values, LoadConversion,
    ::testing::Values(LoadCase {"FractionTiesToEvenDown", "inputbuffer1", 2.5, "InputBuffer1", 2},
                      LoadCase {"FractionTiesToEvenUp", "inputbuffer1", 3.5, "InputBuffer1", 4},
                      LoadCase {"NumericText", "portlocal", QString("2000"), "PortLocal", 2000},
                      LoadCase {"FlagTextAnyCase", "rxdata2", QString("tRuE"), "RxData2", true},
                      LoadCase {"FlagFromZero", "setdtr3", qint32(0), "SetDTR3", false},
                      LoadCase {"FlagFromNumber", "setrts3", qint32(-1), "SetRTS3", true},
                      LoadCase {"NumberIntoText", "txdata1", qint32(12), "TxData1", QString("12")}),
    testsupport::RowName());

// Loading goes in key order and stops at the first value that fails to convert. bitspersecond1 is
// already set, and comport3 is absent but takes its default of 4 because it comes earlier.
// comport4 throws and keeps its reset value of 3, while comport5 and hostremote are never reached.
TEST_F(PersistenceFixture, AFailingKeyEndsTheLoadKeepingWhatCameBefore)
{
    store.setEntry("bitspersecond1", QString("9600"));
    store.setEntry("comport4", QString("four"));  // does not convert
    store.setEntry("comport5", qint32(9));
    store.setEntry("hostremote", QString("later"));
    EXPECT_THROW(control.ReadProperties(store), ControlError);
    EXPECT_EQ(control.BitsPerSecond1(), "9600");
    EXPECT_EQ(control.ComPort3(), 4); // loaded with its key default before the failure
    EXPECT_EQ(control.ComPort4(), 3); // the failing setting keeps its value
    EXPECT_EQ(control.ComPort5(), 3);
    EXPECT_EQ(control.HostRemote(), "");
}

// A store failure reaches the caller as StoreError, not as ControlError.
TEST_F(PersistenceFixture, AStoreErrorWhileSavingReachesTheCaller)
{
    store.failWritesAt("Parity1");
    EXPECT_THROW(control.WriteProperties(store), StoreError);
}

// Loading through another instance writes the shared table, so control sees Mark. Neither host is
// notified, because loading sends no change notifications.
TEST_F(PersistenceFixture, LoadingAnotherInstanceGivesEveryInstanceItsSettings)
{
    RecordingHost otherHost;
    Tarlink other(otherHost);
    MemoryPropertyStore storeB;
    storeB.setEntry("parity1", QString("Mark"));
    other.ReadProperties(storeB);
    EXPECT_EQ(control.Parity1(), "Mark");
    EXPECT_TRUE(host.propertyChanges.isEmpty());
    EXPECT_TRUE(otherHost.propertyChanges.isEmpty());
}

} // namespace
