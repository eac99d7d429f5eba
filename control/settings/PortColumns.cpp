/*
 * Builds the port column table once from the settings list and answers lookups into it. Lookups go
 * by column, by saved-key default per cell, and by empty value per cell type.
 */
#include "settings/PortColumns.h"


namespace corvanet {

namespace {

#define CORVANET_PORT_COLUMN_ROW(Column, PropertyType, Type, NewInstanceValue, SavedDefault, Method, ArgName) \
    {PortColumn::Column, #Column, CellType::Type, NewInstanceValue, SavedDefault, #Method},

// Each settings entry expanded through the row macro becomes one initializer here. PortColumnOf
// indexes this array by the enum's value, so the entries must come in PortColumn's order.
const std::array<PortColumnInfo, kPortColumnCount> kColumns = {{
    CORVANET_SETTINGS(CORVANET_PORT_COLUMN_ROW, CORVANET_SETTINGS_SKIP)
}};

} // namespace

const std::array<PortColumnInfo, kPortColumnCount>& PortColumns()
{
    return kColumns;
}

const PortColumnInfo& PortColumnOf(PortColumn column)
{
    return kColumns[size_t(column)];
}

QVariant SavedDefaultFor(PortColumn column, int row)
{
    // ComPort is the one column whose default depends on the row. Row 0 gives 2 and row 15 gives
    // 17.
    if (column == PortColumn::ComPort)
        return QVariant::fromValue(qint16(row + 2));
    return PortColumnOf(column).savedDefault;
}

QVariant EmptyValueOf(CellType type)
{
    switch (type) {
    case CellType::Text:
        return QString();
    case CellType::Number:
        return qint32(0);
    case CellType::Flag:
        return false;
    }
    // Reached only for a CellType value outside its three enumerators, and yields an invalid
    // QVariant.
    return {};
}

} // namespace corvanet
