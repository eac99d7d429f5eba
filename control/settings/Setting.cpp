/*
 * Maps property names to settings and routes reads and writes to the shared SettingsState. The
 * name table is built on the first call to named(). It holds every port column for every row, plus
 * every network field. name() builds the same strings, so a Setting's name always looks itself
 * back up. A set m_column selects the port table; otherwise m_field selects a network field.
 */
#include "settings/Setting.h"

#include "settings/SettingsState.h"

#include <QHash>

namespace corvanet {

namespace {

QHash<QString, Setting> BuildNames()
{
    QHash<QString, Setting> names;
    for (const PortColumnInfo& info : PortColumns()) {
        for (int row = 0; row < kPortCount; ++row) {
            // A port setting's name is the column name plus the one-based row. BitsPerSecond in
            // row 0 becomes "BitsPerSecond1".
            const Setting setting = Setting::port(info.column, row);
            // QHash::insert replaces an existing key, so when two names are equal the later entry
            // wins.
            names.insert(setting.name(), setting);
        }
    }
    for (const NetFieldInfo& info : NetFields())
        names.insert(QString::fromLatin1(info.name), Setting::net(info.field));
    return names;
}

} // namespace

std::optional<Setting> Setting::named(const QString& name)
{
    // A function-local static is built once, on first use, and that initialization is thread-safe
    // in C++.
    static const QHash<QString, Setting> names = BuildNames();
    const auto found = names.constFind(name);
    if (found == names.constEnd())
        return std::nullopt;
    return *found;
}

QString Setting::name() const
{
    if (m_column)
        return QString::fromLatin1(PortColumnOf(*m_column).name) + QString::number(m_row + 1);
    // NetFields() is indexed by the enum value of m_field.
    return QString::fromLatin1(NetFields()[size_t(m_field)].name);
}

CellType Setting::type() const
{
    return m_column ? PortColumnOf(*m_column).type : NetFields()[size_t(m_field)].type;
}

QVariant Setting::read(const SettingsState& state) const
{
    return m_column ? state.ports.value(*m_column, m_row) : state.net.value(m_field);
}

bool Setting::store(SettingsState& state, const QVariant& value, QString* error) const
{
    return m_column ? state.ports.setValue(*m_column, m_row, value, error) : state.net.setValue(m_field, value, error);
}

} // namespace corvanet
