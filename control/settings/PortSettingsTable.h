#pragma once

#include "PortColumns.h" // beside this header, also where it is installed

#include <QString>
#include <QVariant>

#include <variant>

namespace corvanet {

// The serial settings of the 16 remote ports: 14 typed columns, one row per PortIndex.
// Held once per process (see SharedState); every control instance reads and writes it.
class PortSettingsTable {
public:
    PortSettingsTable(); // every text empty, every number 0, every flag false

    // The cell as a value of its column's type (a copy).
    QVariant value(PortColumn column, int row) const;
    // Stores a value converted to the column's type (ConvertForSetting); returns false (and stores nothing) when
    // the row is outside 0..15 or the value does not convert, with the reason in error when given.
    bool setValue(PortColumn column, int row, const QVariant& value, QString* error = nullptr);

    QString text(PortColumn column, int row) const;
    qint32 number(PortColumn column, int row) const;
    bool flag(PortColumn column, int row) const;

    // Every cell to the value a newly placed control starts with.
    void resetToNewInstanceValues();

    static bool isValidRow(int row) { return PortIndex::from(row).has_value(); }

private:
    QVariant m_cells[kPortCount][kPortColumnCount];
};

// The fields of the network settings, in the order of the control's interface.
enum class NetField { NumConnection, PortLocal, PortRemote, HostRemote, TerminalType };

struct NetSettings;

struct NetFieldInfo {
    NetField field;
    const char* name;      // property name and saved key, e.g. "PortLocal"
    CellType type;
    QVariant savedDefault; // integers as 16-bit, as they are handed to the store
    std::variant<qint32 NetSettings::*, QString NetSettings::*> member;
};
const std::array<NetFieldInfo, 5>& NetFields();

// The process-wide network settings, with the role.
struct NetSettings {
    QString TerminalType;
    qint32 PortLocal = 0;
    qint32 PortRemote = 0;
    QString HostRemote;
    qint32 NumConnection = 0;

    // A field as a value of its type (a copy).
    QVariant value(NetField field) const;
    // Stores a value converted to the field's type (ConvertForSetting); returns false (and
    // stores nothing) when it does not convert, with the reason in error when given.
    bool setValue(NetField field, const QVariant& value, QString* error = nullptr);

    void resetToNewInstanceValues();
};

} // namespace corvanet
