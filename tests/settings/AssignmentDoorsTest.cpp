// Every door into a setting against the one table of values (AssignmentTable.h): what is
// stored, whether the caller learns of a refusal, and how often the host is notified.
#include "AssignmentTable.h"

#include "core/ControlError.h"
#include "core/SetupForms.h"
#include "core/SharedState.h"
#include "core/Tarlink.h"
#include "platform/MemoryPropertyStore.h"
#include "testing/RecordingHost.h"
#include "settings/NetSettingsPage.h"
#include "settings/SerialSetupForm.h"
#include "settings/Setting.h"
#include "support/RowName.h"

#include <QMetaProperty>
#include <gtest/gtest.h>

#include <functional>

using namespace corvanet;
using namespace assignment;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

struct DoorFixture {
    RecordingHost host;
    Tarlink control {host};
};

// Gives a value to the setting named property (its exact name) through one door; true when the
// door took it, false when the caller was told that it was refused.
using Apply = std::function<bool(DoorFixture&, CellType, const QString& property, const QVariant& value)>;

struct Door {
    const char* name;
    std::function<QString(CellType)> property; // the setting the door writes for a kind; empty: none
    Apply apply;
    bool notifies = false;   // a property setter: the host hears of each successful write
    bool takesText = false;  // takes texts only (a page or a dialog field)
    bool readsTyped = false; // a dialog: reads the number at the start of the text
    bool storeTypes = false; // takes only what a property store holds (text, int, short, bool, double)
};

std::function<QString(CellType)> ByKind(const char* number, const char* flag, const char* text)
{
    return [=](CellType kind) {
        const char* name = kind == CellType::Number ? number : kind == CellType::Flag ? flag : text;
        return name ? QString::fromLatin1(name) : QString();
    };
}

// A door that reports a refusal by throwing ControlError.
bool Accepted(const std::function<void()>& call)
{
    try {
        call();
        return true;
    } catch (const ControlError&) {
        return false;
    }
}

// A dialog's answer: closed means stored; a refusal keeps it open, says why and keeps the text.
template <typename Form>
bool DialogAccepted(const Form& form, const QString& typed, const QString& fieldAfter)
{
    if (form.isClosed())
        return true;
    EXPECT_FALSE(form.errorText.isEmpty()) << "a refusal says why";
    EXPECT_EQ(fieldAfter, typed) << "the text stays as typed";
    return false;
}

bool WriteByMetaProperty(DoorFixture& f, CellType, const QString& property, const QVariant& value)
{
    const QMetaObject* meta = f.control.metaObject();
    return meta->property(meta->indexOfProperty(property.toLatin1())).write(&f.control, value);
}

bool CallSetPropertyMethod(DoorFixture& f, CellType kind, const QString&, const QVariant& value)
{
    return Accepted([&] {
        if (kind == CellType::Number)
            f.control.SetPropertyCommPort(0, value);
        else if (kind == CellType::Flag)
            f.control.SetPropertySetRTS(4, value);
        else
            f.control.SetPropertyTxData(15, value);
    });
}

// As a script host calls a method: by name, with the value as a variant.
bool InvokeSetPropertyMethod(DoorFixture& f, CellType kind, const QString&, const QVariant& value)
{
    const char* method = kind == CellType::Number ? "SetPropertyPortRemote"
                         : kind == CellType::Flag ? "SetPropertySignalEnable"
                                                  : "SetPropertyTerminalType";
    return Accepted([&] {
        if (kind == CellType::Flag)
            QMetaObject::invokeMethod(&f.control, method, Q_ARG(QVariant, 9), Q_ARG(QVariant, value));
        else
            QMetaObject::invokeMethod(&f.control, method, Q_ARG(QVariant, value));
    });
}

bool LoadFromStore(DoorFixture& f, CellType, const QString& property, const QVariant& value)
{
    MemoryPropertyStore store;
    store.setEntry(property.toLower(), value);
    return Accepted([&] { f.control.ReadProperties(store); });
}

bool ApplyOnNetSettingsPage(DoorFixture& f, CellType, const QString& property, const QVariant& value)
{
    NetSettingsPage page;
    page.SelectionChanged({&f.control});
    (property == QLatin1String("PortLocal") ? page.txtPortLocal : page.txtHostRemote) = value.toString();
    return Accepted([&] { page.ApplyChanges(); });
}

bool TypeIntoServerSetup(DoorFixture&, CellType, const QString&, const QVariant& value)
{
    ServerSetupForm form;
    form.txtPortLocal = value.toString();
    form.cmdApply_Click();
    return DialogAccepted(form, value.toString(), form.txtPortLocal);
}

bool TypeIntoClientSetup(DoorFixture&, CellType kind, const QString&, const QVariant& value)
{
    ClientSetupForm form;
    QString& field = kind == CellType::Number ? form.txtPortRemote : form.txtHostRemote;
    field = value.toString();
    form.cmdConnect_Click();
    return DialogAccepted(form, value.toString(), field);
}

bool TypeIntoSerialSetup(DoorFixture&, CellType kind, const QString&, const QVariant& value)
{
    SerialSetupForm form;
    SerialSetupForm::Page& page = form.pages[4];
    QString& field = kind == CellType::Number ? page.txtComPort : page.cboParity;
    field = value.toString();
    form.cmdOK_Click();
    return DialogAccepted(form, value.toString(), field);
}

const std::vector<Door>& Doors()
{
    static const std::vector<Door> doors = {
        {"QObjectSetProperty", ByKind("ComPort1", "RxData1", "TxData1"),
         [](DoorFixture& f, CellType, const QString& p, const QVariant& v) { return f.control.setProperty(p.toLatin1(), v); },
         true},
        {"MetaPropertyWrite", ByKind("PortLocal", "SetDTR16", "HostRemote"), WriteByMetaProperty, true},
        {"NameInOtherLetterCase", ByKind("InputBuffer7", "SignalEnable3", "Parity2"),
         [](DoorFixture& f, CellType, const QString& p, const QVariant& v) { return f.control.setPropertyByName(p.toUpper(), v); },
         true},
        {"SetPropertyMethod", ByKind("ComPort1", "SetRTS5", "TxData16"), CallSetPropertyMethod},
        {"SetPropertyMethodFromScript", ByKind("PortRemote", "SignalEnable10", "TerminalType"), InvokeSetPropertyMethod},
        {"LoadFromStore", ByKind("NumConnection", "SetDTR2", "BitsPerSecond4"), LoadFromStore, false, false, false, true},
        {"NetSettingsPage", ByKind("PortLocal", nullptr, "HostRemote"), ApplyOnNetSettingsPage, true, true},
        {"ServerSetupDialog", ByKind("PortLocal", nullptr, nullptr), TypeIntoServerSetup, false, true, true},
        {"ClientSetupDialog", ByKind("PortRemote", nullptr, "HostRemote"), TypeIntoClientSetup, false, true, true},
        {"SerialSetupDialog", ByKind("ComPort5", nullptr, "Parity5"), TypeIntoSerialSetup, false, true, true},
    };
    return doors;
}

// A value the setting holds before the door is tried, so that a refusal shows as no change.
QVariant SentinelFor(CellType kind, const Outcome& expected)
{
    switch (kind) {
    case CellType::Number:
        return qint32(77);
    case CellType::Flag:
        return expected.accepted ? !expected.stored.toBool() : true;
    case CellType::Text:
        break;
    }
    return QStringLiteral("sentinel");
}

std::string Shown(const QVariant& value)
{
    return std::string(value.metaType().name() ? value.metaType().name() : "invalid") + " \""
           + value.toString().toStdString() + "\"";
}

// Whether a door can be given a row's value at all.
bool DoorTakes(const Door& door, const Row& row)
{
    if (door.property(row.kind).isEmpty())
        return false; // the door has no setting of this kind
    if (door.takesText && row.value.metaType().id() != QMetaType::QString)
        return false;
    return !door.storeTypes || MemoryPropertyStore::isStorableType(row.value);
}

std::vector<std::tuple<Door, Row>> DoorsAndRows()
{
    std::vector<std::tuple<Door, Row>> cases;
    for (const Door& door : Doors())
        for (const Row& row : Rows())
            if (DoorTakes(door, row))
                cases.emplace_back(door, row);
    return cases;
}

class ThroughEveryDoor : public ::testing::TestWithParam<std::tuple<Door, Row>> {
protected:
    void SetUp() override { f.control.InitProperties(); }
    DoorFixture f;
};

TEST_P(ThroughEveryDoor, StoresWhatTheTableSaysAndNotifiesOncePerStore)
{
    const auto& [door, row] = GetParam();
    const QString property = door.property(row.kind);
    const Outcome expected = door.readsTyped ? row.typedOutcome() : row.assigned;
    const std::optional<Setting> setting = Setting::named(property);
    ASSERT_TRUE(setting);
    const QVariant before = SentinelFor(row.kind, expected);
    setting->store(SharedState::instance(), before);
    f.host.clear();

    const bool accepted = door.apply(f, row.kind, property, row.value);

    const QVariant after = f.control.property(property.toLatin1());
    EXPECT_EQ(accepted, expected.accepted);
    if (expected.accepted) {
        EXPECT_TRUE(after == expected.stored && after.metaType() == expected.stored.metaType())
            << "stored " << Shown(after) << ", expected " << Shown(expected.stored);
    } else {
        EXPECT_EQ(after, before) << "a refused value changes nothing; now " << Shown(after);
    }
    int notified = 0;
    for (const auto& change : f.host.propertyChanges)
        notified += change.name == property ? 1 : 0;
    EXPECT_EQ(notified, door.notifies && expected.accepted ? 1 : 0);
    if (door.notifies && !door.takesText) {
        EXPECT_EQ(f.host.propertyChanges.size(), notified) << "nothing else is notified";
    }
    if (!door.notifies) {
        EXPECT_TRUE(f.host.propertyChanges.isEmpty());
    }
    EXPECT_TRUE(f.host.messageBoxes.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, ThroughEveryDoor, ::testing::ValuesIn(DoorsAndRows()),
                         testsupport::RowName());

// Qt's property system on every setting of a row's kind: all 64 per-port numbers and the
// three network numbers, all 64 flags, all texts.
class OnEverySettingOfTheKind : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { f.control.InitProperties(); }
    DoorFixture f;
};

TEST_P(OnEverySettingOfTheKind, QtsPropertySystemStoresWhatTheTableSays)
{
    const Row& row = GetParam();
    QStringList names;
    for (const PortColumnInfo& column : PortColumns())
        for (int n = 1; n <= kPortCount; ++n)
            if (column.type == row.kind)
                names << QString::fromLatin1(column.name) + QString::number(n);
    for (const NetFieldInfo& field : NetFields())
        if (field.type == row.kind)
            names << QString::fromLatin1(field.name);

    for (const QString& name : names) {
        const QVariant before = SentinelFor(row.kind, row.assigned);
        Setting::named(name)->store(SharedState::instance(), before);
        f.host.clear();
        const bool accepted = f.control.setProperty(name.toLatin1(), row.value);
        const QVariant after = f.control.property(name.toLatin1());
        EXPECT_EQ(accepted, row.assigned.accepted) << name.toStdString();
        EXPECT_EQ(after, row.assigned.accepted ? row.assigned.stored : before) << name.toStdString();
        EXPECT_EQ(f.host.propertyChanges.size(), row.assigned.accepted ? 1 : 0) << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OnEverySettingOfTheKind, ::testing::ValuesIn(Rows()),
                         testsupport::RowName());

} // namespace
