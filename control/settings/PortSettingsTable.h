#pragma once

#include "settings/NetSettings.h"
#include "settings/PortColumns.h"

#include <QString>
#include <QVariant>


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

} // namespace corvanet
