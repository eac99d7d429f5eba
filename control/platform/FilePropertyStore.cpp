/*
 * Reads a file of "key = type:value" lines into the store's entries when constructed, and writes
 * the entries back in the same form on save(). Parsing collects every line into a local map, with
 * keys lowercased and duplicates refused, and replaces the entries only after the whole text has
 * parsed. The helpers throw a plain std::string, which parse() turns into a StoreError naming the
 * source and line. escape() and unescape() are the two halves of one quoting scheme, and
 * formatValue() writes the type names that parseValue() reads.
 */
#include "corvanet/FilePropertyStore.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace corvanet {

namespace {

// A key also escapes space, '=' and '#', which parse() would otherwise take as trimmed whitespace,
// the separator or a comment; text sits inside quotes, so those stay plain there.
enum class Quoting { Key, Text };

// For example, hex(0x1F, 2) gives "1F" and hex(0xA, 4) gives "000A".
QString hex(uint code, int digits)
{
    return QStringLiteral("%1").arg(code, digits, 16, QLatin1Char('0')).toUpper();
}

QString escape(const QString& text, Quoting quoting)
{
    QString out;
    out.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (c.isSurrogate()) {
            out += QStringLiteral("\\u") + hex(u, 4);
        } else if (u == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (u == u'"') {
            out += QStringLiteral("\\\"");
        } else if (u == u'\n') {
            out += QStringLiteral("\\n");
        } else if (u == u'\r') {
            out += QStringLiteral("\\r");
        } else if (u == u'\t') {
            out += QStringLiteral("\\t");
        } else if (u < 0x20 || (u >= 0x7F && u <= 0x9F)
                   || (quoting == Quoting::Key && (u == u' ' || u == u'=' || u == u'#'))) {
            out += QStringLiteral("\\x") + hex(u, 2);
        } else {
            out += c;
        }
    }
    return out;
}

// Reads escaped text from `from` up to `end` (a closing quote for text, the end for a key);
// returns the position after it. Throws a message on a bad escape.
qsizetype unescape(const QString& line, qsizetype from, QChar end, bool needEnd, QString& out)
{
    qsizetype i = from;
    while (i < line.size()) {
        const QChar c = line[i];
        // A backslash is handled below before this test, so an escaped quote never ends the text;
        // with needEnd false (a key), reading runs to the end of the given text.
        if (needEnd && c == end)
            return i + 1;
        if (c != u'\\') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= line.size())
            throw std::string("a backslash ends the line");
        const QChar e = line[i + 1];
        i += 2;
        switch (e.unicode()) {
        case u'\\': out += u'\\'; break;
        case u'"': out += u'"'; break;
        case u'n': out += u'\n'; break;
        case u'r': out += u'\r'; break;
        case u't': out += u'\t'; break;
        case u'x':
        case u'u': {
            const int digits = e == u'x' ? 2 : 4;
            bool ok = false;
            const uint code = line.mid(i, digits).toUInt(&ok, 16);
            // The size test catches a short escape at the end of the line: "\x4" gives mid "4",
            // which converts, but has only one digit, so it throws.
            if (!ok || line.mid(i, digits).size() != digits)
                throw std::string("a \\") + char(e.unicode()) + " escape needs " + std::to_string(digits)
                    + " hexadecimal digits";
            out += QChar(char16_t(code));
            i += digits;
            break;
        }
        default:
            throw std::string("unknown escape \\") + QString(e).toStdString();
        }
    }
    if (needEnd)
        throw std::string("the text has no closing quote");
    return i;
}

QVariant parseValue(const QString& type, const QString& rest)
{
    bool ok = false;
    // The quote must follow the colon directly, because the caller does not trim after the colon;
    // the other types trim their value below.
    if (type == u"string") {
        if (!rest.startsWith(u'"'))
            throw std::string("text must be quoted");
        QString text;
        const qsizetype after = unescape(rest, 1, u'"', true, text);
        if (!rest.mid(after).trimmed().isEmpty())
            throw std::string("unexpected characters after the closing quote");
        return text;
    }
    const QString value = rest.trimmed();
    if (type == u"int32") {
        const int number = value.toInt(&ok);
        if (ok)
            return QVariant(qint32(number));
        throw std::string("not a 32-bit integer: ") + value.toStdString();
    }
    if (type == u"int16") {
        // toShort() fails outside -32768..32767, so "40000" throws.
        const short number = value.toShort(&ok);
        if (ok)
            return QVariant::fromValue(qint16(number));
        throw std::string("not a 16-bit integer: ") + value.toStdString();
    }
    if (type == u"bool") {
        if (value == u"true")
            return true;
        if (value == u"false")
            return false;
        throw std::string("not true or false: ") + value.toStdString();
    }
    if (type == u"double") {
        const double number = value.toDouble(&ok);
        if (ok)
            return number;
        throw std::string("not a number: ") + value.toStdString();
    }
    throw std::string("unknown type \"") + type.toStdString() + "\"";
}

QString formatValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString: return QStringLiteral("string:\"%1\"").arg(escape(value.toString(), Quoting::Text));
    case QMetaType::Int: return QStringLiteral("int32:%1").arg(value.toInt());
    case QMetaType::Short: return QStringLiteral("int16:%1").arg(value.toInt());
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("bool:true") : QStringLiteral("bool:false");
    // 17 significant digits are enough for the text to read back as the same double.
    case QMetaType::Double: return QStringLiteral("double:%1").arg(QString::number(value.toDouble(), 'g', 17));
    // Any other type throws, so save() fails rather than writing a value that parseValue() could
    // not read back.
    default: throw StoreError(std::string("cannot write a value of type ") + value.typeName());
    }
}

} // namespace

FilePropertyStore::FilePropertyStore(const QString& path) : m_path(path)
{
    QFile file(path);
    // A missing file leaves the store empty; a later save() creates it at m_path.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw StoreError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    parse(file.readAll(), path);
}

QByteArray FilePropertyStore::serialize() const
{
    // The header starts with '#', so parse() skips it as a comment.
    QByteArray out = "# Corvanet property store: key = type:value\n";
    for (auto it = entries().cbegin(); it != entries().cend(); ++it)
        out += (escape(it.key(), Quoting::Key) + QStringLiteral(" = ") + formatValue(it.value())).toUtf8() + '\n';
    return out;
}

void FilePropertyStore::parse(const QByteArray& text, const QString& source)
{
    QMap<QString, QVariant> loaded;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const auto fail = [&](const std::string& why) {
            // The message is prefixed with the source and the 1-based line number, as in "path:3:
            // duplicate key".
            throw StoreError(QStringLiteral("%1:%2: ").arg(source).arg(n + 1).toStdString() + why);
        };
        QByteArray raw = lines[n];
        // Dropping the CR lets files with CRLF line ends read the same.
        if (raw.endsWith('\r'))
            raw.chop(1);
        // A fresh decoder for each line ties a decoding error to its own line and carries no
        // partial sequence over to the next.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString line = decoder.decode(raw);
        if (decoder.hasError())
            fail("not valid UTF-8");
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        try {
            // The first '=' is the separator, since a key writes its own '=' as \x3D; the value
            // may contain '='.
            const qsizetype equals = line.indexOf(u'=');
            if (equals < 0)
                fail("expected key = type:value");
            QString key;
            unescape(line.left(equals).trimmed(), 0, QChar(), false, key);
            if (key.isEmpty())
                fail("the key is empty");
            const QString rest = line.mid(equals + 1).trimmed();
            const qsizetype colon = rest.indexOf(u':');
            if (colon < 0)
                fail("expected type:value after \"=\"");
            const QVariant value = parseValue(rest.left(colon).trimmed(), rest.mid(colon + 1));
            // Keys are stored lowercased, so "Baud" and "baud" count as duplicates.
            const QString lower = key.toLower();
            if (loaded.contains(lower))
                fail("duplicate key \"" + lower.toStdString() + "\"");
            loaded.insert(lower, value);
        } catch (const std::string& why) {
            fail(why);
        }
    }
    // This is reached only when every line parsed; an earlier throw leaves the previous entries
    // untouched.
    clear();
    for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
        setEntry(it.key(), it.value());
}

void FilePropertyStore::save() const
{
    const QByteArray text = serialize();
    // QSaveFile writes to a temporary file and replaces m_path only on commit(), so a failed save
    // leaves the old file as it was.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw StoreError(QStringLiteral("cannot save %1: %2").arg(m_path, file.errorString()).toStdString());
    if (file.write(text) != text.size() || !file.commit())
        throw StoreError(QStringLiteral("cannot save %1: %2").arg(m_path, file.errorString()).toStdString());
}

} // namespace corvanet
