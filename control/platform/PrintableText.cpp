/*
 * Builds the escaped copy one UTF-16 unit at a time from at most maxLength units. It appends "..."
 * only when the text was longer, so maxLength 3 on "abcd" gives "abc...".
 */
#include "platform/PrintableText.h"

namespace corvanet {

QString PrintableText(const QString& text, qsizetype maxLength)
{
    QString printable;
    const QString shown = text.size() > maxLength ? text.left(maxLength) : text;
    for (const QChar c : shown) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            printable += QStringLiteral("\\\\");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029
                 || c.category() == QChar::Other_Format)
            printable += QStringLiteral("\\x%1").arg(uint(u), u > 0xff ? 4 : 2, 16, QLatin1Char('0'));
        else
            printable += c;
    }
    if (text.size() > maxLength)
        printable += QStringLiteral("...");
    return printable;
}

} // namespace corvanet
