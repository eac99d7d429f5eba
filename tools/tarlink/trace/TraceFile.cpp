#include "TraceFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace corvanet {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;

} // namespace

TraceFile::TraceFile(const QString& path, qint64 maxBytes)
    : m_path(path)
    , m_maxBytes(maxBytes)
{
}

TraceFile::~TraceFile()
{
    close();
}

bool TraceFile::open(QString* error)
{
    close();
    // "e": not inherited by anything the server might start.
    m_file = std::fopen(QFile::encodeName(m_path).constData(), "ae");
    if (!m_file) {
        *error = failure("cannot open");
        return false;
    }
    std::setvbuf(m_file, nullptr, _IOFBF, kBufferBytes);
    struct stat status {};
    if (::fstat(fileno(m_file), &status) != 0) {
        *error = failure("cannot examine");
        close();
        return false;
    }
    m_rotates = S_ISREG(status.st_mode);
    m_size = m_rotates ? qint64(status.st_size) : 0;
    return true;
}

bool TraceFile::append(const QByteArray& text, QString* error)
{
    if (!m_file) {
        *error = QStringLiteral("%1: not open").arg(m_path);
        return false;
    }
    if (m_rotates && m_size > 0 && m_size + text.size() > m_maxBytes && !rotate(error))
        return false;
    if (std::fwrite(text.constData(), 1, size_t(text.size()), m_file) != size_t(text.size())) {
        *error = failure("cannot write");
        return false;
    }
    m_size += text.size();
    return true;
}

bool TraceFile::flush(QString* error)
{
    if (m_file && std::fflush(m_file) != 0) {
        *error = failure("cannot write");
        return false;
    }
    return true;
}

void TraceFile::close()
{
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

bool TraceFile::rotate(QString* error)
{
    if (!flush(error))
        return false;
    close();
    const QByteArray current = QFile::encodeName(m_path);
    if (std::rename(current.constData(), (current + ".1").constData()) != 0) {
        *error = failure("cannot rename");
        return false;
    }
    m_file = std::fopen(current.constData(), "ae");
    if (!m_file) {
        *error = failure("cannot open");
        return false;
    }
    std::setvbuf(m_file, nullptr, _IOFBF, kBufferBytes);
    m_size = 0;
    return true;
}

QString TraceFile::failure(const char* what) const
{
    const int code = errno;
    return QStringLiteral("%1 %2: %3").arg(QLatin1StringView(what), m_path, QString::fromLocal8Bit(std::strerror(code)));
}

} // namespace corvanet
