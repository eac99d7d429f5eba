/*
 * Reads and writes the TXT strings of a tarlink server's record. fromTxt first folds the strings
 * into a map with lower-cased keys, keeping the first value of each key. It then checks every
 * required value with the helpers below and builds a record only if all of them pass.
 */
#include "ServerRecord.h"

#include <QMap>

#include <algorithm>

namespace corvanet {

namespace {

// The highest COM number a record may list.
constexpr int kMaxCom = 16;
constexpr qsizetype kMaxIdLength = 64;

// key -> value of the first string with that key; a string without '=' is a key alone.
QMap<QByteArray, QByteArray> keyValues(const QList<QByteArray>& strings)
{
    QMap<QByteArray, QByteArray> values;
    for (const QByteArray& string : strings) {
        const qsizetype eq = string.indexOf('=');
        // Keys compare without case, so "TLS=1" then "tls=0" count as one key, and the first is
        // kept.
        const QByteArray key = (eq < 0 ? string : string.left(eq)).toLower();
        if (!key.isEmpty() && !values.contains(key))
            values.insert(key, eq < 0 ? QByteArray() : string.mid(eq + 1));
    }
    return values;
}

// A decimal number of at most `digits` digits, nothing else.
std::optional<int> smallNumber(const QByteArray& text, int digits)
{
    // Only ASCII digits pass, so signs, spaces and "0x" fail. The digit limit keeps toInt in
    // range: 4 digits give at most 9999.
    if (text.isEmpty() || text.size() > digits || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text.toInt();
}

std::optional<QList<int>> comList(const QByteArray& text)
{
    QList<int> coms;
    // An empty coms= is a valid empty list, not a failure.
    if (text.isEmpty())
        return coms;
    for (const QByteArray& item : text.split(',')) {
        const std::optional<int> com = smallNumber(item, 2);
        // Example: "3,1" gives [1,3], while "1,1", "0", "17" or "1,,2" each fail the whole record.
        if (!com || *com < 1 || *com > kMaxCom || coms.contains(*com))
            return std::nullopt;
        coms.append(*com);
    }
    std::sort(coms.begin(), coms.end());
    return coms;
}

bool isHexId(const QByteArray& text)
{
    // Lower-case hex only: "AB" fails.
    return !text.isEmpty() && text.size() <= kMaxIdLength
           && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

QList<QByteArray> ServerRecord::toTxt() const
{
    QByteArrayList numbers;
    for (int com : coms)
        numbers.append(QByteArray::number(com));
    return {"v=" + QByteArray::number(version), "coms=" + numbers.join(','), tls ? "tls=1" : "tls=0", "id=" + id};
}

std::optional<ServerRecord> ServerRecord::fromTxt(const QList<QByteArray>& strings)
{
    const QMap<QByteArray, QByteArray> values = keyValues(strings);
    for (const char* key : {"v", "coms", "tls", "id"})
        if (!values.contains(key))
            return std::nullopt;
    ServerRecord record;
    const std::optional<int> version = smallNumber(values.value("v"), 4);
    const std::optional<QList<int>> coms = comList(values.value("coms"));
    const QByteArray tls = values.value("tls");
    // v=0 fails, and tls must be exactly "0" or "1".
    if (!version || *version < 1 || !coms || (tls != "0" && tls != "1") || !isHexId(values.value("id")))
        return std::nullopt;
    record.version = *version;
    record.coms = *coms;
    record.tls = tls == "1";
    record.id = values.value("id");
    return record;
}

QList<QByteArray> Rfc2217Txt(int com)
{
    return {"com=" + QByteArray::number(com)};
}

} // namespace corvanet
