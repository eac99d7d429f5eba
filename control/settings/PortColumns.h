#pragma once

#include "../protocol/PortIndex.h" // a relative path: also where it is installed

#include <QString>
#include <QVariant>

#include <array>

namespace corvanet {

// The columns of the per-port settings table, in the order of the control's interface.
enum class PortColumn {
    BitsPerSecond,
    DataBits,
    Parity,
    StopBits,
    FlowControl,
    ComPort,
    TxData,
    RxData,
    InputBuffer,
    OutputBuffer,
    InputLength,
    SetDTR,
    SetRTS,
    SignalEnable,
};
inline constexpr int kPortColumnCount = 14;
using protocol::kPortCount;
using protocol::PortIndex;

enum class CellType { Text, Number, Flag };

// One row of the column table: everything that properties, SetProperty methods, persistence
// and the serial setup dialog need to know about a column. Adding a column is one entry here
// (and one property line in Tarlink.h).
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
