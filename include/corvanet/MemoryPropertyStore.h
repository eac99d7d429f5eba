#pragma once

#include "corvanet/Export.h"
#include "corvanet/PropertyStore.h"

#include <QMap>

namespace corvanet {

// A property store held in memory: the store of tests, and the base of the file-backed one.
// Values may be QString, qint32, qint16, bool or double; each entry keeps the type it was given.
// Any other type, or an empty key, is refused with StoreError.
class CORVANET_CORE_EXPORT MemoryPropertyStore : public PropertyStore {
public:
    void writeProperty(const QString& key, const QVariant& value, const QVariant& defaultValue) override;
    QVariant readProperty(const QString& key, const QVariant& defaultValue) const override;

    // The recorded entries, by lower-case key.
    const QMap<QString, QVariant>& entries() const { return m_entries; }
    // Records a value as it is, equal to a default or not (a container restoring saved state).
    void setEntry(const QString& key, const QVariant& value);
    void removeEntry(const QString& key);
    void clear() { m_entries.clear(); }

    // From now on, writing this key (any letter case) throws StoreError; an empty key ends that.
    void failWritesAt(const QString& key) { m_failingKey = key.toLower(); }

    // Equal as the store compares a value with its default: numbers by value whatever their
    // width, text exactly, booleans by value; values of other differing types are never equal.
    static bool sameValue(const QVariant& a, const QVariant& b);
    static bool isStorableType(const QVariant& value);

private:
    static QString checkedKey(const QString& key);
    static void checkValue(const QString& key, const QVariant& value);

    QMap<QString, QVariant> m_entries;
    QString m_failingKey;
};

} // namespace corvanet
