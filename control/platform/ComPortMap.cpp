#include "platform/ComPortMap.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace corvanet {

namespace {

struct Mappings {
    QMutex mutex;
    QHash<int, QString> paths;
};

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
    {
        Mappings& m = mappings();
        QMutexLocker lock(&m.mutex);
        const auto it = m.paths.constFind(number);
        if (it != m.paths.constEnd())
            return *it;
    }
    const QString fromEnvironment =
        qEnvironmentVariable(QStringLiteral("CORVANET_COM%1").arg(number).toLatin1().constData());
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
}

} // namespace corvanet
