/*
 * Builds the ordered list of saved keys once, with one key per row of each port column and one per
 * network field, each carrying closures that read and write a SettingsState. Resetting, writing
 * and reading every setting all go through that list.
 */
#include "settings/Persistence.h"

#include "corvanet/ControlError.h"
#include "settings/SettingsState.h"
#include "corvanet/PropertyStore.h"

namespace corvanet {

namespace {

Persistence::Key portKey(PortColumn column, int row)
{
    const PortColumnInfo& info = PortColumnOf(column);
    // The default is asked for per row, since it can depend on the row.
    QVariant defaultValue = SavedDefaultFor(column, row);
    return Persistence::Key {
        QString::fromLatin1(info.name) + QString::number(row + 1),
        defaultValue,
        [column, row](const SettingsState& s) { return s.ports.value(column, row); },
        [column, row](SettingsState& s, const QVariant& v) { return s.ports.setValue(column, row, v); },
    };
}

Persistence::Key netKey(const NetFieldInfo& info)
{
    const NetField field = info.field;
    return Persistence::Key {
        QString::fromLatin1(info.name),
        info.savedDefault,
        [field](const SettingsState& s) { return s.net.value(field); },
        [field](SettingsState& s, const QVariant& v) { return s.net.setValue(field, v); },
    };
}

std::vector<Persistence::Key> buildKeys()
{
    // Saved in the order of the settings list: a column's sixteen keys, a network setting's one.
    std::vector<Persistence::Key> keys;
#define CORVANET_PORT_KEYS(Column, ...)             \
    for (int row = 0; row < kPortCount; ++row)      \
        keys.push_back(portKey(PortColumn::Column, row));
#define CORVANET_NET_KEY(Name, ...) keys.push_back(netKey(NetFields()[size_t(NetField::Name)]));
    CORVANET_SETTINGS(CORVANET_PORT_KEYS, CORVANET_NET_KEY)
#undef CORVANET_PORT_KEYS
#undef CORVANET_NET_KEY
    return keys;
}

} // namespace

const std::vector<Persistence::Key>& Persistence::keys()
{
    // Built on the first call and kept, so every write and read follows the same order.
    static const std::vector<Key> all = buildKeys();
    return all;
}

void Persistence::initProperties(SettingsState& state)
{
    state.ports.resetToNewInstanceValues();
    state.net.resetToNewInstanceValues();
}

void Persistence::writeProperties(const SettingsState& state, PropertyStore& store)
{
    // Each key is handed over with its default, so the store can leave out values equal to it.
    for (const Key& key : keys())
        store.writeProperty(key.name, key.read(state), key.defaultValue);
}

void Persistence::readProperties(SettingsState& state, const PropertyStore& store)
{
    for (const Key& key : keys()) {
        // A missing key reads as its default.
        const QVariant value = store.readProperty(key.name, key.defaultValue);
        // A failing key stops the load: the keys before it stay loaded, and the keys after it keep
        // their previous values.
        if (!key.write(state, value))
            throw ControlError("the saved value of " + key.name.toStdString() + " (\"" + value.toString().toStdString()
                               + "\") does not convert to the setting's type");
    }
}

} // namespace corvanet
