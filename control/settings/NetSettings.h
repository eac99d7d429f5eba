#pragma once

#include "settings/PortColumns.h"

#include <QString>
#include <QVariant>

#include <array>
#include <variant>

namespace corvanet {

inline constexpr int kNetFieldCount = 0 CORVANET_SETTINGS(CORVANET_SETTINGS_SKIP, CORVANET_SETTINGS_COUNT);

struct NetSettings;

// One row of the field table, made from the settings list.
struct NetFieldInfo {
    NetField field;
    const char* name;      // property name and saved key, e.g. "PortLocal"
    CellType type;
    QVariant savedDefault; // integers as 16-bit, as they are handed to the store
    std::variant<qint32 NetSettings::*, QString NetSettings::*> member;
};
const std::array<NetFieldInfo, kNetFieldCount>& NetFields();

// The process-wide network settings, with the role.
struct NetSettings {
#define CORVANET_NET_MEMBER(Name, PropertyType, ...) PropertyType Name {};
    CORVANET_SETTINGS(CORVANET_SETTINGS_SKIP, CORVANET_NET_MEMBER)
#undef CORVANET_NET_MEMBER

    // A field as a value of its type (a copy).
    QVariant value(NetField field) const;
    // Stores a value converted to the field's type (ConvertForSetting); returns false (and
    // stores nothing) when it does not convert, with the reason in error when given.
    bool setValue(NetField field, const QVariant& value, QString* error = nullptr);

    void resetToNewInstanceValues();
};

} // namespace corvanet
