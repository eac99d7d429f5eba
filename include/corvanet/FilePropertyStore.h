#pragma once

#include "corvanet/Export.h"
#include "corvanet/MemoryPropertyStore.h"

namespace corvanet {

// A property store kept in a text file, one entry a line:
//
//     # comment
//     comport1 = int32:3
//     txdata1 = string:"AT\r\n"
//
// Types are string, int32, int16, bool (true/false) and double. Text is quoted and escaped
// (\\ \" \n \r \t \xHH \uHHHH), so any text, every character 0x00 to 0xFF included, comes back
// unchanged; keys are escaped the same way, without quotes.
//
// The file is read when the store is made (a missing file is an empty store) and written by
// save() only. Errors: StoreError, naming the file and, for a malformed file, the line.
class CORVANET_CORE_EXPORT FilePropertyStore : public MemoryPropertyStore {
public:
    explicit FilePropertyStore(const QString& path);

    QString path() const { return m_path; }
    // Replaces the file with the current entries. The new file takes the old one's place in one
    // step: a failure or a crash while saving leaves the old file as it was.
    void save() const;

    // The file's text for the current entries, and the reverse (which throws on a malformed text;
    // source names the text in the error).
    QByteArray serialize() const;
    void parse(const QByteArray& text, const QString& source);

private:
    QString m_path;
};

} // namespace corvanet
