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

bool PortSettingsTable::setValue(PortColumn column, int row, const QVariant& value)
{
    if (!isValidRow(row))
        return false;
    SettingValue converted = ConvertForSetting(PortColumnOf(column).type, value);
    if (!converted.ok())
        return false;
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
        {NetField::NumConnection, "NumConnection", CellType::Number, QVariant::fromValue(qint16(1))},
        {NetField::PortLocal, "PortLocal", CellType::Number, QVariant::fromValue(qint16(1024))},
        {NetField::PortRemote, "PortRemote", CellType::Number, QVariant::fromValue(qint16(1024))},
        {NetField::HostRemote, "HostRemote", CellType::Text, QString("")},
        {NetField::TerminalType, "TerminalType", CellType::Text, QString("Server")},
    }};
    return fields;
}

QVariant NetSettings::value(NetField field) const
{
    switch (field) {
    case NetField::NumConnection:
        return NumConnection;
    case NetField::PortLocal:
        return PortLocal;
    case NetField::PortRemote:
        return PortRemote;
    case NetField::HostRemote:
        return HostRemote;
    case NetField::TerminalType:
        return TerminalType;
    }
    return {};
}

bool NetSettings::setValue(NetField field, const QVariant& value)
{
    const SettingValue converted = ConvertForSetting(NetFields()[size_t(field)].type, value);
    if (!converted.ok())
        return false;
    switch (field) {
    case NetField::NumConnection:
        NumConnection = converted.value.toInt();
        break;
    case NetField::PortLocal:
        PortLocal = converted.value.toInt();
        break;
    case NetField::PortRemote:
        PortRemote = converted.value.toInt();
        break;
    case NetField::HostRemote:
        HostRemote = converted.value.toString();
        break;
    case NetField::TerminalType:
        TerminalType = converted.value.toString();
        break;
    }
    return true;
}

void NetSettings::resetToNewInstanceValues()
{
    NumConnection = 1;
    PortLocal = 1024;
    PortRemote = 1024;
    HostRemote.clear();
    TerminalType = "Server";
}

} // namespace corvanet
