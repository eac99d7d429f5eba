#include "settings/PortSettingsTable.h"

#include "settings/SettingConversion.h"

namespace corvanet {

PortSettingsTable::PortSettingsTable()
{
    for (auto& row : m_cells)
        for (const auto& info : PortColumns())
            row[int(info.column)] = EmptyValueOf(info.type);
}

QVariant PortSettingsTable::value(PortColumn column, int row) const
{
    if (!isValidRow(row))
        return {};
    return m_cells[row][int(column)];
}

bool PortSettingsTable::setValue(PortColumn column, int row, const QVariant& value, QString* error)
{
    if (!isValidRow(row))
        return false;
    SettingValue converted = ConvertForSetting(PortColumnOf(column).type, value);
    if (!converted.ok()) {
        if (error)
            *error = converted.error;
        return false;
    }
    m_cells[row][int(column)] = std::move(converted.value);
    return true;
}

QString PortSettingsTable::text(PortColumn column, int row) const
{
    return value(column, row).toString();
}

qint32 PortSettingsTable::number(PortColumn column, int row) const
{
    return value(column, row).toInt();
}

bool PortSettingsTable::flag(PortColumn column, int row) const
{
    return value(column, row).toBool();
}

void PortSettingsTable::resetToNewInstanceValues()
{
    for (auto& row : m_cells)
        for (const auto& info : PortColumns())
            row[int(info.column)] = info.newInstanceValue;
}

const std::array<NetFieldInfo, 5>& NetFields()
{
    static const std::array<NetFieldInfo, 5> fields = {{
        {NetField::NumConnection, "NumConnection", CellType::Number, QVariant::fromValue(qint16(1)), &NetSettings::NumConnection},
        {NetField::PortLocal, "PortLocal", CellType::Number, QVariant::fromValue(qint16(1024)), &NetSettings::PortLocal},
        {NetField::PortRemote, "PortRemote", CellType::Number, QVariant::fromValue(qint16(1024)), &NetSettings::PortRemote},
        {NetField::HostRemote, "HostRemote", CellType::Text, QString(""), &NetSettings::HostRemote},
        {NetField::TerminalType, "TerminalType", CellType::Text, QString("Server"), &NetSettings::TerminalType},
    }};
    return fields;
}

QVariant NetSettings::value(NetField field) const
{
    return std::visit([this](auto member) { return QVariant::fromValue(this->*member); }, NetFields()[size_t(field)].member);
}

bool NetSettings::setValue(NetField field, const QVariant& value, QString* error)
{
    const NetFieldInfo& info = NetFields()[size_t(field)];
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
