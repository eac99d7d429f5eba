#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace pelmora {

// Reads the data items of a text file for "Auto Send Data", one at a time.
//
// Items are separated by commas and by line ends (LF, CR LF or CR). Blanks and tabs before
// and after an item are dropped. An item that begins with a double quote runs to the closing
// quote, may hold commas and line ends, and is taken without its quotes (what follows the
// closing quote up to the next separator is ignored). Empty lines hold no item; two commas in
// a row hold an empty one. Bytes are taken one for one as characters (Latin-1), so whatever
// the file holds goes out unchanged.
class AutoSendFileReader {
public:
    // Reads the file; false (and no items) when it cannot be opened.
    bool open(const QString& path);
    // Takes the items from text in memory instead of a file.
    void setContents(const QByteArray& contents);
    void close();

    bool atEnd() const { return m_next >= m_items.size(); }
    // The next item; an empty text past the end.
    QString next();

    // All items of a file's contents, in order.
    static QStringList parse(const QByteArray& contents);

private:
    QStringList m_items;
    qsizetype m_next = 0;
};

} // namespace pelmora
