/*
 * Builds the network field table from the settings list and uses it to read and write NetSettings
 * members by field, each through a pointer to member.
 */
#include "settings/NetSettings.h"

#include "settings/SettingConversion.h"

namespace corvanet {

const std::array<NetFieldInfo, kNetFieldCount>& NetFields()
{
// Each network row of the settings list becomes one entry, and port rows are skipped; lookups
// index the table with size_t(field), so the table's order must match NetField's.
#define CORVANET_NET_FIELD_ROW(Name, PropertyType, Type, SavedDefault, ...) \
    {NetField::Name, #Name, CellType::Type, SavedDefault, &NetSettings::Name},
    static const std::array<NetFieldInfo, kNetFieldCount> fields = {{
        CORVANET_SETTINGS(CORVANET_SETTINGS_SKIP, CORVANET_NET_FIELD_ROW)
    }};
#undef CORVANET_NET_FIELD_ROW
    return fields;
}

QVariant NetSettings::value(NetField field) const
{
    // visit picks the member pointer's type, so the QVariant holds a qint32 or a QString.
    return std::visit([this](auto member) { return QVariant::fromValue(this->*member); }, NetFields()[size_t(field)].member);
}

bool NetSettings::setValue(NetField field, const QVariant& value, QString* error)
{
    const NetFieldInfo& info = NetFields()[size_t(field)];
    // Conversion happens before any member is touched, so a failure leaves the settings unchanged.
    const SettingValue converted = ConvertForSetting(info.type, value);
    if (!converted.ok()) {
        if (error)
            *error = converted.error;
        return false;
    }
    std::visit(
        [this, &converted](auto member) {
            using Field = std::remove_reference_t<decltype(this->*member)>;
            this->*member = converted.value.value<Field>();
        },
        info.member);
    return true;
}

void NetSettings::resetToNewInstanceValues()
{
    // A new instance starts from the values a store leaves out.
    for (const NetFieldInfo& info : NetFields())
        setValue(info.field, info.savedDefault);
}

} // namespace corvanet
