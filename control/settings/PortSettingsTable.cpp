#include "settings/PortSettingsTable.h"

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
    QVariant converted = ConvertToCellType(PortColumnOf(column).type, value);
    if (!converted.isValid())
        return false;
    m_cells[row][int(column)] = converted;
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

void NetSettings::resetToNewInstanceValues()
{
    NumConnection = 1;
    PortLocal = 1024;
    PortRemote = 1024;
    HostRemote.clear();
    TerminalType = "Server";
}

} // namespace corvanet
