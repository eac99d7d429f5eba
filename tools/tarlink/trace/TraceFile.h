#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace corvanet {

// A trace file of bounded size. Text is appended through stdio's buffer (nothing is written per
// byte); flush() hands it to the system. When an append would take the file past its bound, the
// file is renamed FILE.1 (replacing the one before) and a new FILE begins: at most the bound twice
// is kept, and a file passes its bound only by a group of lines larger than the bound itself.
// Only a regular file rotates; a device or a pipe (/dev/null, a FIFO) is written without bound.
class TraceFile {
public:
    TraceFile(const QString& path, qint64 maxBytes);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Opens the file for appending (an existing trace goes on). False with the reason in *error.
    bool open(QString* error);
    // False with the reason in *error when writing or rotating failed.
    bool append(const QByteArray& text, QString* error);
    bool flush(QString* error);
    // Closes without reporting (after a failure, or at the end).
    void close();

    QString path() const { return m_path; }
    // False for a device or a pipe, known once open.
    bool rotates() const { return m_rotates; }

private:
    bool rotate(QString* error);
    QString failure(const char* what) const;

    QString m_path;
    qint64 m_maxBytes;
    std::FILE* m_file = nullptr;
    qint64 m_size = 0; // of the current file
    bool m_rotates = false;
};

} // namespace corvanet
