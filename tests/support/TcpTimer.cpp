#include "support/TcpTimer.h"

#include <QFile>
#include <QList>

#include <unistd.h>

namespace testsupport {

namespace {

// "0100007F:1F90" -> 0x1F90
quint16 portOf(const QByteArray& endpoint)
{
    return quint16(endpoint.mid(endpoint.indexOf(':') + 1).toUInt(nullptr, 16));
}

} // namespace

std::optional<TcpTimer> tcpTimerOf(quint16 localPort, quint16 remotePort)
{
    // IPv4 connections of a dual-stack socket are listed with the IPv6 ones.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile table(QString::fromLatin1(path));
        if (!table.open(QIODevice::ReadOnly))
            continue;
        table.readLine(); // the heading
        // Fields: sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 6 || fields[3] != "01") // 01: established
                continue;
            if (portOf(fields[1]) != localPort || portOf(fields[2]) != remotePort)
                continue;
            const QList<QByteArray> timer = fields[5].split(':');
            TcpTimer result;
            result.kind = timer.value(0).toInt(nullptr, 16);
            result.secondsLeft = double(timer.value(1).toLongLong(nullptr, 16)) / double(::sysconf(_SC_CLK_TCK));
            return result;
        }
    }
    return std::nullopt;
}

} // namespace testsupport
