// Properties by name: exact names through Qt's property system, any letter case through the
// control's own lookup, and no trace left by a write to a name the control does not have.
#include "SettingsFixture.h"

#include "core/SharedState.h"
#include "core/Tarlink.h"
#include "testing/RecordingHost.h"

#include <QMetaProperty>
#include <QSet>
#include <gtest/gtest.h>

using namespace corvanet;

namespace {

using PropertyNames = SettingsFixture;

// This is the baseline: a plain QObject returns false for an unknown name, yet keeps the value as
// a dynamic property.
TEST(QtsOwnSetProperty, KeepsAnUnknownNameAsADynamicPropertyAndReturnsFalse)
{
    // What Qt does by itself, for comparison with the control below.
    QObject plain;
    EXPECT_FALSE(plain.setProperty("noSuchName", 5));
    EXPECT_TRUE(plain.dynamicPropertyNames().contains("noSuchName"));
    EXPECT_EQ(plain.property("noSuchName").toInt(), 5);
}

// Unlike a plain QObject, the control leaves no dynamic property behind and no notification.
TEST_F(PropertyNames, AnUnknownNameFailsAndLeavesNothingBehind)
{
    EXPECT_FALSE(control.setProperty("NoSuchName", 5));
    EXPECT_TRUE(control.dynamicPropertyNames().isEmpty());
    EXPECT_FALSE(control.property("NoSuchName").isValid());
    EXPECT_TRUE(host.propertyChanges.isEmpty());
}

// Qt's lookup is case-sensitive, so the lower-case name misses and BitsPerSecond1 keeps its
// new-instance 115200.
TEST_F(PropertyNames, QtsExactLookupMissesANameInOtherCaseAndStoresNothing)
{
    EXPECT_FALSE(control.setProperty("bitspersecond1", QStringLiteral("9600")));
    EXPECT_EQ(control.BitsPerSecond1(), QStringLiteral("115200"));
    EXPECT_TRUE(control.dynamicPropertyNames().isEmpty());
    EXPECT_TRUE(host.propertyChanges.isEmpty());
}

// Names beginning with _q_ are still kept as dynamic properties on the control.
TEST_F(PropertyNames, QtsOwnInternalDynamicPropertiesAreKept)
{
    control.setProperty("_q_internal", 1);
    EXPECT_TRUE(control.dynamicPropertyNames().contains("_q_internal"));
}

// The name is matched in any case, the text "1e3" converts to 1000, and each notification carries
// the declared spelling.
TEST_F(PropertyNames, WriteByNameInAnyCaseConvertsStoresAndNotifiesTheExactName)
{
    EXPECT_TRUE(control.setPropertyByName(QStringLiteral("bitspersecond1"), QStringLiteral("9600")));
    EXPECT_TRUE(control.setPropertyByName(QStringLiteral("PORTLOCAL"), QStringLiteral("1e3")));
    EXPECT_EQ(control.BitsPerSecond1(), QStringLiteral("9600"));
    EXPECT_EQ(control.PortLocal(), 1000);
    ASSERT_EQ(host.propertyChanges.size(), 2);
    EXPECT_EQ(host.propertyChanges[0].name, QStringLiteral("BitsPerSecond1"));
    EXPECT_EQ(host.propertyChanges[1].name, QStringLiteral("PortLocal"));
}

// 3e9 is past 32 bits, so it is refused and ComPort1 keeps its new-instance 3.
TEST_F(PropertyNames, ARefusedWriteByNameStoresAndNotifiesNothing)
{
    EXPECT_FALSE(control.setPropertyByName(QStringLiteral("comport1"), 3e9));
    EXPECT_EQ(control.ComPort1(), 3);
    EXPECT_TRUE(host.propertyChanges.isEmpty());
}

TEST_F(PropertyNames, ReadByNameInAnyCase)
{
    control.SetPropertyPortRemote(2048);
    EXPECT_EQ(control.propertyByName(QStringLiteral("portremote")), QVariant(2048));
    EXPECT_EQ(control.propertyByName(QStringLiteral("SETDTR9")), QVariant(true));
    EXPECT_EQ(control.propertyByName(QStringLiteral("terminaltype")), QVariant(QStringLiteral("Server")));
    // Lookup by any case also reaches the b_CD_On status properties, not just settings.
    EXPECT_EQ(control.propertyByName(QStringLiteral("b_cd_on3")), QVariant(false));
    EXPECT_TRUE(host.propertyChanges.isEmpty()) << "reading notifies nobody";
}

TEST_F(PropertyNames, AnUnknownNameByNameReadsNothingAndWritesNothing)
{
    EXPECT_FALSE(control.propertyByName(QStringLiteral("nosuchname")).isValid());
    EXPECT_FALSE(control.setPropertyByName(QStringLiteral("nosuchname"), 1));
    EXPECT_TRUE(control.dynamicPropertyNames().isEmpty());
    EXPECT_TRUE(host.propertyChanges.isEmpty());
}

// Because no two lower-cased names collide, a lookup by any case finds at most one property. The
// count starts at index 0, so it includes the inherited QObject properties too.
TEST_F(PropertyNames, NoTwoPropertiesDifferOnlyInLetterCase)
{
    const QMetaObject* meta = control.metaObject();
    QSet<QString> lower;
    for (int i = 0; i < meta->propertyCount(); ++i)
        lower.insert(QString::fromLatin1(meta->property(i).name()).toLower());
    EXPECT_EQ(lower.size(), meta->propertyCount());
}

TEST_F(PropertyNames, SettingsReadInTheirOwnTypes)
{
    EXPECT_EQ(control.property("ComPort1").metaType(), QMetaType::fromType<qint32>());
    EXPECT_EQ(control.property("RxData1").metaType(), QMetaType::fromType<bool>());
    EXPECT_EQ(control.property("Parity1").metaType(), QMetaType::fromType<QString>());
    EXPECT_EQ(control.property("TxData1").metaType(), QMetaType::fromType<QString>());
    EXPECT_EQ(control.property("PortLocal").metaType(), QMetaType::fromType<qint32>());
}

// The Index of a SetProperty method converts like any number: 2.5 is row 2, 15.5 is 16.
TEST_F(PropertyNames, SetPropertyIndexConvertsLikeAnyNumber)
{
    // The index rounds half to even, so 2.5 becomes row 2, which is Parity3 since names count from
    // 1. 15.5 rounds to 16, past row 15; 3e9 is past 32 bits; "abc" is not a number. Each of these
    // shows one message.
    control.SetPropertyParity(2.5, QStringLiteral("Odd"));
    EXPECT_EQ(control.Parity3(), QStringLiteral("Odd"));
    EXPECT_TRUE(host.messageBoxes.isEmpty());
    for (const QVariant& index : {QVariant(15.5), QVariant(3e9), QVariant(QStringLiteral("abc"))}) {
        host.clear();
        control.SetPropertyParity(index, QStringLiteral("Mark"));
        ASSERT_EQ(host.messageBoxes.size(), 1) << index.toString().toStdString();
        EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("Please set the index between 0 to 15 only!"));
    }
    // None of the rejected indexes stored Mark in any of the 16 rows.
    for (int row = 0; row < 16; ++row)
        EXPECT_NE(SharedState::instance().ports.text(PortColumn::Parity, row), QStringLiteral("Mark"));
}

} // namespace
