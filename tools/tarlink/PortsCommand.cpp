#include "PortsCommand.h"

#include "platform/ComPortMap.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>

namespace corvanet {

namespace {

constexpr int kComNumbers = 16;

// The file a path names once symbolic links are followed; the path itself when it names nothing.
QString resolved(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// Stable names of devices: /dev/serial/by-id/<name> -> the tty it points at.
QMultiMap<QString, QString> stableNames()
{
    QMultiMap<QString, QString> byDevice;
    const QDir dir(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        byDevice.insert(resolved(link.absoluteFilePath()), link.absoluteFilePath());
    return byDevice;
}

QString comList(const QList<int>& numbers)
{
    QStringList names;
    for (int n : numbers)
        names << QStringLiteral("COM%1").arg(n);
    return names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char(','));
}

QString usbIds(const QSerialPortInfo& info)
{
    if (!info.hasVendorIdentifier() || !info.hasProductIdentifier())
        return QStringLiteral("-");
    return QStringLiteral("%1:%2")
        .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
        .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
}

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

void printLine(std::FILE* out, const QStringList& cells)
{
    static const int widths[] = {16, 10, 28, 10, 0};
    QString line;
    for (int i = 0; i < cells.size(); ++i)
        line += i + 1 < cells.size() ? cells[i].leftJustified(widths[i]) + QLatin1Char(' ') : cells[i];
    std::fprintf(out, "%s\n", qPrintable(line.trimmed()));
}

} // namespace

int ListPorts(const QMap<int, QString>& comDevices, std::FILE* out)
{
    // The numbers "tarlink serve" with the same options would serve.
    ComPortMap::serveMappings(comDevices);

    // COM numbers by the device they resolve to now.
    QMap<QString, QList<int>> comsByDevice;
    for (int n = 1; n <= kComNumbers; ++n) {
        const QString path = ComPortMap::devicePath(n);
        if (!path.isEmpty())
            comsByDevice[resolved(path)].append(n);
    }

    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::sort(ports.begin(), ports.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        return a.systemLocation() < b.systemLocation();
    });
    const QMultiMap<QString, QString> stable = stableNames();

    printLine(out, {QStringLiteral("DEVICE"), QStringLiteral("COM"), QStringLiteral("DESCRIPTION"),
                    QStringLiteral("USB ID"), QStringLiteral("SERIAL NUMBER")});
    QStringList listed;
    for (const QSerialPortInfo& info : ports) {
        const QString device = resolved(info.systemLocation());
        listed << device;
        printLine(out, {info.systemLocation(), comList(comsByDevice.value(device)), orDash(info.description()),
                        usbIds(info), orDash(info.serialNumber())});
        for (const QString& name : stable.values(device))
            std::fprintf(out, "    stable name: %s\n", qPrintable(name));
    }
    if (ports.isEmpty())
        std::fprintf(out, "(no serial devices found)\n");

    // Mapped numbers whose device the enumeration does not list, by number, each with the path as
    // the operator gave it (a /dev/serial/by-id name says which adapter it is; what it points at
    // does not).
    bool heading = false;
    for (int n = 1; n <= kComNumbers; ++n) {
        const QString path = ComPortMap::devicePath(n);
        if (path.isEmpty() || listed.contains(resolved(path)))
            continue;
        // A number the operator mapped (an option or CORVANET_COMn) is shown even when its device
        // is missing, whatever its path; the /dev/ttyS fallbacks of unmapped numbers are not.
        if (!comDevices.contains(n) && !qEnvironmentVariableIsSet(qPrintable(QStringLiteral("CORVANET_COM%1").arg(n))))
            continue;
        if (!heading)
            std::fprintf(out, "\nMapped, not found by the enumeration:\n");
        heading = true;
        const QString state = QFileInfo::exists(path) ? QStringLiteral("present") : QStringLiteral("missing");
        std::fprintf(out, "COM%d -> %s (%s)\n", n, qPrintable(path), qPrintable(state));
    }
    std::fflush(out);
    return 0;
}

} // namespace corvanet
