#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

#include <unistd.h>

namespace testsupport {

// Every byte value once, 0x00 to 0xFF.
inline QByteArray allByteValues()
{
    QByteArray data;
    for (int value = 0; value < 256; ++value)
        data.append(char(value));
    return data;
}

// Writes `data` into writeFd while reading readFd, both non-blocking, until `expected` bytes
// (default: as many as were sent) came out or the bound passed; returns what was read.
inline QByteArray pump(int writeFd, int readFd, const QByteArray& data, qsizetype expected = -1, int timeoutMs = 60000)
{
    if (expected < 0)
        expected = data.size();
    QByteArray received;
    qsizetype written = 0;
    QDeadlineTimer deadline(timeoutMs);
    char buffer[65536];
    while (received.size() < expected && !deadline.hasExpired()) {
        bool progress = false;
        if (written < data.size()) {
            const ssize_t n = ::write(writeFd, data.constData() + written, size_t(qMin<qsizetype>(data.size() - written, 4096)));
            if (n > 0) {
                written += n;
                progress = true;
            }
        }
        const ssize_t n = ::read(readFd, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, n);
            progress = true;
        }
        if (!progress)
            ::usleep(1000);
    }
    return received;
}

} // namespace testsupport
