#pragma once

#include "corvanet/SettingsList.h"
#include "protocol/PortIndex.h"

#include <QString>
#include <QVariant>

#include <array>

namespace corvanet {

inline constexpr int kPortColumnCount = 0 CORVANET_SETTINGS(CORVANET_SETTINGS_COUNT, CORVANET_SETTINGS_SKIP);
static_assert(kPortCount == protocol::kPortCount);
using protocol::PortIndex;

enum class CellType { Text, Number, Flag };

// One row of the column table, made from the settings list: what persistence, the serial setup
// dialog and lookups by name need to know about a column.
struct PortColumnInfo {
    PortColumn column;
    const char* name;          // property family and saved-key stem, e.g. "BitsPerSecond"
    CellType type;
    QVariant newInstanceValue; // what a newly placed control starts with
    QVariant savedDefault;     // default of the saved key (ComPort: see savedDefaultFor)
    const char* setterMethod;  // e.g. "SetPropertyBitsPerSecond"
};

const std::array<PortColumnInfo, kPortColumnCount>& PortColumns();
const PortColumnInfo& PortColumnOf(PortColumn column);

// Default of the saved key of a cell: the column's default, except ComPort whose key n
// (row n-1) defaults to n+1.
QVariant SavedDefaultFor(PortColumn column, int row);

// The empty value of a type: "" for text, 0 for numbers, false for flags.
QVariant EmptyValueOf(CellType type);

} // namespace corvanet
