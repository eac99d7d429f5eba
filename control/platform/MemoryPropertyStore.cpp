/*
 * An in-memory property store keyed by lower-cased names that accepts only string, int, short,
 * bool and double values. A write equal to the caller's default removes the key instead of storing
 * it, so later reads fall back to that default. Numeric equality crosses int and double. setEntry
 * and removeEntry change entries directly, with no default comparison and no refused key. Every
 * path lower-cases keys, so keys match case-insensitively.
 */
#include "corvanet/MemoryPropertyStore.h"

namespace corvanet {

namespace {

// Only Short and Int count as integral; other integer types such as LongLong are neither numbers
// nor storable here.
bool isIntegral(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
        return true;
    default:
        return false;
    }
}

bool isNumber(const QVariant& value)
{
    return isIntegral(value) || value.typeId() == QMetaType::Double;
}

} // namespace

bool MemoryPropertyStore::isStorableType(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Bool:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool MemoryPropertyStore::sameValue(const QVariant& a, const QVariant& b)
{
    // Numbers compare by value across types: Int 2 and Double 2.0 are the same, so writing 2 with
    // default 2.0 removes the entry.
    if (isNumber(a) && isNumber(b)) {
        if (isIntegral(a) && isIntegral(b))
            return a.toLongLong() == b.toLongLong();
        return a.toDouble() == b.toDouble();
    }
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::QString:
        return a.toString() == b.toString();
    case QMetaType::Bool:
        return a.toBool() == b.toBool();
    default:
        return a == b;
    }
}

QString MemoryPropertyStore::checkedKey(const QString& key)
{
    if (key.isEmpty())
        throw StoreError("a property key must not be empty");
    return key.toLower();
}

void MemoryPropertyStore::checkValue(const QString& key, const QVariant& value)
{
    if (!isStorableType(value))
        throw StoreError(QStringLiteral("cannot store a value of type %1 under \"%2\"")
                             .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "none"), key)
                             .toStdString());
}

void MemoryPropertyStore::writeProperty(const QString& key, const QVariant& value, const QVariant& defaultValue)
{
    const QString lower = checkedKey(key);
    // A non-empty m_failingKey makes any write to that key throw before the value is even checked.
    if (!m_failingKey.isEmpty() && lower == m_failingKey)
        throw StoreError(QStringLiteral("the store refused to record \"%1\"").arg(key).toStdString());
    checkValue(key, value);
    if (sameValue(value, defaultValue))
        m_entries.remove(lower);
    else
        m_entries.insert(lower, value);
}

QVariant MemoryPropertyStore::readProperty(const QString& key, const QVariant& defaultValue) const
{
    return m_entries.value(key.toLower(), defaultValue);
}

void MemoryPropertyStore::setEntry(const QString& key, const QVariant& value)
{
    const QString lower = checkedKey(key);
    checkValue(key, value);
    m_entries.insert(lower, value);
}

void MemoryPropertyStore::removeEntry(const QString& key)
{
    m_entries.remove(key.toLower());
}

} // namespace corvanet
