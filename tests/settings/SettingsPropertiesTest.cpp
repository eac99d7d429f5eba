// The per-port and network properties over the process-wide settings table: defaults, access
// by name through Qt's property system, notifications and the SetProperty methods.
#include "SettingsFixture.h"

#include "corvanet/ControlError.h"
#include "core/SharedState.h"
#include "corvanet/Tarlink.h"
#include "testing/RecordingHost.h"
#include "settings/PortColumns.h"
#include "support/RowName.h"

#include <QMetaProperty>
#include <gtest/gtest.h>

using namespace corvanet;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// name is a column prefix that each test completes with a port number. Values are compared as
// text.
struct ColumnCase {
    const char* name;
    QVariant newInstanceValue;
    QVariant writtenValue;
};

class EveryColumn : public SettingsFixture, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(EveryColumn, StartsWithItsValueReadsAndWritesByNameAndNotifiesWithTheExactName)
{
    const ColumnCase& c = GetParam();
    // Checks ports 1, 6, 11 and 16, which includes both ends of the range.
    for (int port = 1; port <= 16; port += 5) {
        const QByteArray name = QByteArray(c.name) + QByteArray::number(port);
        EXPECT_EQ(control.property(name).toString(), c.newInstanceValue.toString()) << name.constData();

        // Clearing first means only this write's notification is counted.
        host.clear();
        ASSERT_TRUE(control.setProperty(name, c.writtenValue)) << name.constData();
        EXPECT_EQ(control.property(name).toString(), c.writtenValue.toString());
        ASSERT_EQ(host.propertyChanges.size(), 1);
        EXPECT_EQ(host.propertyChanges[0].name, QString::fromLatin1(name));
        // The notification names the control that made the write.
        EXPECT_EQ(host.propertyChanges[0].control, &control);

        // Other ports of the column keep their value.
        const QByteArray other = QByteArray(c.name) + QByteArray::number(port == 16 ? 15 : port + 1);
        // The neighbour is port + 1, or 15 for port 16 because there is no port 17. It must still
        // hold its new-instance value.
        EXPECT_EQ(control.property(other).toString(), c.newInstanceValue.toString());
    }
}

// Fourteen columns, each with its new-instance value and a different value to write.
INSTANTIATE_TEST_SUITE_P(Columns, EveryColumn,
                         ::testing::Values(ColumnCase {"BitsPerSecond", QString("115200"), QString("9600")},
                                           ColumnCase {"DataBits", QString("8"), QString("7")},
                                           ColumnCase {"Parity", QString("None"), QString("Odd")},
                                           ColumnCase {"StopBits", QString("1"), QString("2")},
                                           ColumnCase {"FlowControl", QString("None"), QString("RTS")},
                                           ColumnCase {"ComPort", 3, 11},
                                           ColumnCase {"TxData", QString(""), QString(" hi ")},
                                           ColumnCase {"RxData", false, true},
                                           ColumnCase {"InputBuffer", 1024, 4096},
                                           ColumnCase {"OutputBuffer", 512, 2048},
                                           ColumnCase {"InputLength", 0, 1},
                                           ColumnCase {"SetDTR", true, false},
                                           ColumnCase {"SetRTS", false, true},
                                           ColumnCase {"SignalEnable", false, true}),
                         testsupport::RowName());

// Starting at propertyOffset skips QObject's own properties. Five status families of 16 follow
// bSuccess.
TEST_F(SettingsFixture, InterfaceListsEveryPropertyInItsOrder)
{
    QStringList names;
    const QMetaObject* meta = control.metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        names << QString::fromLatin1(meta->property(i).name());

    QStringList expected {"bSuccess"};
    for (const char* family : {"b_CD_On", "b_CTS_On", "b_RI_On", "b_DSR_On", "vDataReceive"})
        for (int n = 1; n <= 16; ++n)
            expected << QString("%1%2").arg(family).arg(n);
    expected << "sConnectionStatus" << "sNumberOfPort" << "vReturn";
    for (const auto& column : PortColumns()) {
        // SignalEnable is skipped here because its 16 properties come after the network
        // properties.
        if (column.column == PortColumn::SignalEnable)
            continue;
        for (int n = 1; n <= 16; ++n)
            expected << QString("%1%2").arg(column.name).arg(n);
    }
    expected << "NumConnection" << "PortLocal" << "PortRemote" << "HostRemote" << "TerminalType";
    for (int n = 1; n <= 16; ++n)
        expected << QString("SignalEnable%1").arg(n);
    EXPECT_EQ(names, expected);
}

TEST_F(SettingsFixture, NetworkPropertiesStartWithTheirValuesAndNotify)
{
    EXPECT_EQ(control.NumConnection(), 1);
    EXPECT_EQ(control.PortLocal(), 1024);
    EXPECT_EQ(control.PortRemote(), 1024);
    EXPECT_EQ(control.HostRemote(), "");
    EXPECT_EQ(control.TerminalType(), "Server");

    ASSERT_TRUE(control.setProperty("PortRemote", 2048));
    ASSERT_TRUE(control.setProperty("HostRemote", QString("server.local")));
    ASSERT_TRUE(control.setProperty("TerminalType", QString("anything")));
    EXPECT_EQ(control.PortRemote(), 2048);
    EXPECT_EQ(control.HostRemote(), "server.local");
    EXPECT_EQ(control.TerminalType(), "anything"); // any text is accepted
    ASSERT_EQ(host.propertyChanges.size(), 3);
    EXPECT_EQ(host.propertyChanges[0].name, "PortRemote");
    EXPECT_EQ(host.propertyChanges[2].name, "TerminalType");
}

// The SetProperty methods take a zero-based index: 0 is BitsPerSecond1, 15 is ComPort16 and 3 is
// SignalEnable4. They store values without notifying the host.
TEST_F(SettingsFixture, SetPropertyMethodsStoreWithoutNotifying)
{
    control.SetPropertyBitsPerSecond(0, "9600");
    control.SetPropertyCommPort(15, 7);
    control.SetPropertySignalEnable(3, true);
    control.SetPropertyTxData(2, "abc");
    control.SetPropertyPortLocal(5000);
    control.SetPropertyTerminalType("Client");
    EXPECT_EQ(control.BitsPerSecond1(), "9600");
    EXPECT_EQ(control.ComPort16(), 7);
    EXPECT_TRUE(control.SignalEnable4());
    EXPECT_EQ(control.TxData3().toString(), "abc");
    EXPECT_EQ(control.PortLocal(), 5000);
    EXPECT_EQ(control.TerminalType(), "Client");
    EXPECT_TRUE(host.propertyChanges.isEmpty());
    EXPECT_TRUE(host.messageBoxes.isEmpty());
}

class BadSetPropertyIndex : public SettingsFixture, public ::testing::WithParamInterface<int> {};

// -1, 16 and 1000 fall outside 0 to 15. Masking the style with 0x70 keeps only its icon bits,
// which must be the critical icon.
TEST_P(BadSetPropertyIndex, ShowsTheIndexMessageAndChangesNothing)
{
    control.SetPropertyParity(GetParam(), "Odd");
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, "Please set the index between 0 to 15 only!");
    EXPECT_EQ(host.messageBoxes[0].style & 0x70, Host::IconCritical);
    // Every row keeps its new-instance "None", so no part of the rejected call was stored.
    for (int row = 0; row < 16; ++row)
        EXPECT_EQ(SharedState::instance().ports.text(PortColumn::Parity, row), "None");
}

INSTANTIATE_TEST_SUITE_P(Indexes, BadSetPropertyIndex, ::testing::Values(-1, 16, 1000));

// TxData stores the text form of any value, so 42 becomes "42". A null value throws ControlError,
// leaving the old text and sending no notification.
TEST_F(SettingsFixture, TxDataTakesTheTextFormOfAnyValueAndRefusesNull)
{
    ASSERT_TRUE(control.setProperty("TxData5", 42));
    EXPECT_EQ(control.TxData5().toString(), "42");
    control.setTxData5(QVariant(QString("plain text")));
    EXPECT_EQ(control.TxData5().toString(), "plain text");

    host.clear();
    EXPECT_THROW(control.setTxData5(QVariant()), ControlError);
    EXPECT_EQ(control.TxData5().toString(), "plain text");
    EXPECT_TRUE(host.propertyChanges.isEmpty());
}

TEST_F(SettingsFixture, TextCellsKeepAnyText)
{
    // Text cells store any text without checking it against a list of allowed values.
    control.setBitsPerSecond1("not a speed");
    EXPECT_EQ(control.BitsPerSecond1(), "not a speed");
}

// Reading the same property repeatedly gives the same value and notifies nobody.
TEST_F(SettingsFixture, ReadingChangesNothingAndNotifiesNobody)
{
    const QVariant before = control.property("Parity7");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(control.property("Parity7"), before);
    EXPECT_TRUE(host.propertyChanges.isEmpty());
}

// Only a is initialised, yet b reads the same table, and only a's host hears of a's writes.
// b.InitProperties then resets the shared values that a sees too.
TEST(SharedSettings, TwoInstancesShareTheTableAndOnlyTheWriterNotifies)
{
    RecordingHost hostA;
    RecordingHost hostB;
    Tarlink a(hostA);
    Tarlink b(hostB);
    a.InitProperties();
    a.setBitsPerSecond3("19200");
    EXPECT_EQ(b.BitsPerSecond3(), "19200");
    a.setTerminalType("Client");
    EXPECT_EQ(b.TerminalType(), "Client");
    EXPECT_EQ(hostA.propertyChanges.size(), 2);
    EXPECT_TRUE(hostB.propertyChanges.isEmpty());
    b.InitProperties(); // a new instance resets the settings of all
    EXPECT_EQ(a.BitsPerSecond3(), "115200");
}

} // namespace
