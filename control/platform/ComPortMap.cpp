/*
 * Resolves COM numbers to device paths from a process-wide table guarded by one mutex, falling
 * back to CORVANET_COMn variables and then to /dev/ttyS devices. The setters change the table
 * under the lock. devicePath() copies what it needs under the lock and reads the environment after
 * releasing it, so a variable changed at run time counts on the next call.
 */
#include "platform/ComPortMap.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QProcessEnvironment>

namespace corvanet {

namespace {

struct Mappings {
    QMutex mutex;
    QHash<int, QString> paths;
    bool mappedOnly = false;
};

const QLatin1StringView kEnvironmentPrefix("CORVANET_COM");

Mappings& mappings()
{
    static Mappings instance;
    return instance;
}

} // namespace

void ComPortMap::setMapping(int number, const QString& devicePath)
{
    Mappings& m = mappings();
    QMutexLocker lock(&m.mutex);
    m.paths.insert(number, devicePath);
}

void ComPortMap::clearMapping(int number)
{
    Mappings& m = mappings();
    QMutexLocker lock(&m.mutex);
    m.paths.remove(number);
}

void ComPortMap::clearMappings()
{
    Mappings& m = mappings();
    QMutexLocker lock(&m.mutex);
    m.paths.clear();
}

QString ComPortMap::devicePath(int number)
{
    bool mappedOnly = false;
    {
        Mappings& m = mappings();
        QMutexLocker lock(&m.mutex);
        const auto it = m.paths.constFind(number);
        if (it != m.paths.constEnd())
            return *it;
        mappedOnly = m.mappedOnly;
    }
    // The variable name is built from the number as written, so COM3 reads CORVANET_COM3; an empty
    // value counts as unset.
    const QString fromEnvironment =
        qEnvironmentVariable((kEnvironmentPrefix + QString::number(number)).toLatin1().constData());
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (mappedOnly)
        return {};
    // Numbers are one-based: COM1 maps to /dev/ttyS0 and COM4 to /dev/ttyS3.
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

void ComPortMap::setMappedNumbersOnly(bool on)
{
    Mappings& m = mappings();
    QMutexLocker lock(&m.mutex);
    m.mappedOnly = on;
}

void ComPortMap::serveMappings(const QMap<int, QString>& devicePaths)
{
    // Each entry replaces any earlier mapping for the same number.
    for (auto it = devicePaths.cbegin(); it != devicePaths.cend(); ++it)
        setMapping(it.key(), it.value());
    setMappedNumbersOnly(true);
}

bool ComPortMap::anyMappingGiven()
{
    {
        Mappings& m = mappings();
        QMutexLocker lock(&m.mutex);
        if (!m.paths.isEmpty())
            return true;
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (!name.startsWith(kEnvironmentPrefix) || environment.value(name).isEmpty())
            continue;
        // Only the names devicePath() reads count: CORVANET_COM1, never CORVANET_COM01 or COM-1.
        bool numbered = false;
        const QString suffix = name.mid(kEnvironmentPrefix.size());
        const int number = suffix.toInt(&numbered);
        // Round-tripping the number rejects leading zeros and signs: for CORVANET_COM01, toInt
        // gives 1, but "1" differs from "01", so the variable does not count.
        if (numbered && number >= 1 && QString::number(number) == suffix)
            return true;
    }
    return false;
}

} // namespace corvanet
