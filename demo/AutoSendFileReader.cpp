#include "AutoSendFileReader.h"

#include <QFile>

namespace pelmora {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

// Skips one line end (CR LF counts as one) at `i`, if there is one.
qsizetype skipLineEnd(const QString& text, qsizetype i)
{
    if (i < text.size() && text[i] == u'\r')
        ++i;
    if (i < text.size() && text[i] == u'\n')
        ++i;
    return i;
}

} // namespace

QStringList AutoSendFileReader::parse(const QByteArray& contents)
{
    const QString text = QString::fromLatin1(contents);
    QStringList items;
    qsizetype i = 0;
    bool afterComma = false; // a comma promises one more item, even an empty one
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i >= text.size())
            break;
        if (isLineEnd(text[i]) && !afterComma) {
            i = skipLineEnd(text, i); // an empty line, or the end of the line just read
            continue;
        }

        QString item;
        if (text[i] == u'"') {
            const qsizetype close = text.indexOf(u'"', i + 1);
            const qsizetype end = close < 0 ? text.size() : close;
            item = text.mid(i + 1, end - i - 1);
            i = close < 0 ? text.size() : close + 1;
            while (i < text.size() && text[i] != u',' && !isLineEnd(text[i]))
                ++i;
        } else {
            const qsizetype start = i;
            while (i < text.size() && text[i] != u',' && !isLineEnd(text[i]))
                ++i;
            item = text.mid(start, i - start);
            while (!item.isEmpty() && isBlank(item.back()))
                item.chop(1);
        }
        items.append(item);

        afterComma = i < text.size() && text[i] == u',';
        if (afterComma)
            ++i;
        else
            i = skipLineEnd(text, i);
    }
    if (afterComma)
        items.append(QString()); // "a," ends with an empty item
    return items;
}

bool AutoSendFileReader::open(const QString& path)
{
    close();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    setContents(file.readAll());
    return true;
}

void AutoSendFileReader::setContents(const QByteArray& contents)
{
    m_items = parse(contents);
    m_next = 0;
}

void AutoSendFileReader::close()
{
    m_items.clear();
    m_next = 0;
}

QString AutoSendFileReader::next()
{
    if (atEnd())
        return {};
    return m_items[m_next++];
}

} // namespace pelmora
