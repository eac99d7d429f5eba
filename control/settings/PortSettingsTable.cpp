/*
 * Keeps the port settings as a fixed grid of QVariants, one row per port and one column per
 * PortColumn. Every write goes through ConvertForSetting, so each cell keeps its column's type.
 * The typed getters read through value(), so a row outside 0..15 gives an invalid variant and thus
 * "", 0 or false.
 */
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
    // The row is checked before converting, so an out-of-range row returns false without setting
    // error.
    if (!isValidRow(row))
        return false;
    SettingValue converted = ConvertForSetting(PortColumnOf(column).type, value);
    if (!converted.ok()) {
        if (error)
            *error = converted.error;
        return false;
    }
    // Reached only after a successful conversion, so a refused value leaves the cell as it was.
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
    // The new-instance values are stored as the table gives them, without passing through
    // ConvertForSetting.
    for (auto& row : m_cells)
        for (const auto& info : PortColumns())
            row[int(info.column)] = info.newInstanceValue;
}

} // namespace corvanet
