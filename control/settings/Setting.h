#pragma once

#include "settings/PortSettingsTable.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace corvanet {

struct SettingsState;

// One setting of the control, as its properties name it: a cell of the port settings table
// ("ComPort1" is the ComPort cell of row 0) or a field of the network settings ("PortLocal").
class Setting {
public:
    static Setting port(PortColumn column, int row) { return Setting(column, row); }
    static Setting net(NetField field) { return Setting(field); }
    // The setting whose property has exactly this name; none for any other name.
    static std::optional<Setting> named(const QString& name);

    QString name() const;
    CellType type() const;

    QVariant read(const SettingsState& state) const;
    // Converts the value to the setting's type (ConvertForSetting) and stores it; returns false
    // (and stores nothing) when it does not convert, with the reason in error when given.
    bool store(SettingsState& state, const QVariant& value, QString* error = nullptr) const;

private:
    explicit Setting(PortColumn column, int row) : m_column(column), m_row(row) {}
    explicit Setting(NetField field) : m_field(field) {}

    std::optional<PortColumn> m_column; // a port cell when set, else a network field
    int m_row = 0;
    NetField m_field = NetField::NumConnection;
};

} // namespace corvanet
