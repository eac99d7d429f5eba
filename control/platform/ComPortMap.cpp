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
    const QString fromEnvironment =
        qEnvironmentVariable((kEnvironmentPrefix + QString::number(number)).toLatin1().constData());
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    if (mappedOnly)
        return {};
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

void ComPortMap::setMappedNumbersOnly(bool on)
{
    Mappings& m = mappings();
    QMutexLocker lock(&m.mutex);
    m.mappedOnly = on;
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
        bool numbered = false;
        name.mid(kEnvironmentPrefix.size()).toInt(&numbered);
        if (numbered)
            return true;
    }
    return false;
}

} // namespace corvanet
