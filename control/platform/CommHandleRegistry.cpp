/*
 * Keeps the process-wide map from handles to open serial ports, plus a running count of the bytes
 * those ports still hold for transmit. The map and the handle counter share one mutex. The count
 * is a separate atomic that ports adjust as their hold changes, so reading it takes no lock.
 * GetCommModemStatus() resolves a handle through this map and asks the port for its lines.
 */
#include "platform/CommHandleRegistry.h"

#include "platform/Logging.h"
#include "corvanet/PlatformError.h"
#include "platform/SerialPort.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <limits>

namespace corvanet {

namespace {

struct Registry {
    QMutex mutex;
    QHash<qint32, SerialPort*> ports;
    qint32 lastHandle = 0;
    std::atomic<qint64> outBufferTotal {0};
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

qint32 CommHandleRegistry::add(SerialPort* port)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    // Counting up keeps handles unique for the life of the process; after two thousand million
    // opens the count starts again at 1, skipping handles still in use.
    do {
        // The wrap test comes before the increment, so the counter never overflows; 0 and negative
        // handles are never issued.
        r.lastHandle = r.lastHandle == std::numeric_limits<qint32>::max() ? 1 : r.lastHandle + 1;
    } while (r.ports.contains(r.lastHandle));
    r.ports.insert(r.lastHandle, port);
    return r.lastHandle;
}

void CommHandleRegistry::remove(qint32 handle)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    r.ports.remove(handle);
}

SerialPort* CommHandleRegistry::find(qint32 handle)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.ports.value(handle, nullptr);
}

qint64 CommHandleRegistry::totalOutBufferCount()
{
    return registry().outBufferTotal.load(std::memory_order_relaxed);
}

void CommHandleRegistry::addToOutBufferTotal(qint64 change)
{
    // A change is negative when a port's device takes bytes or the port closes; the atomic sum
    // needs no lock.
    registry().outBufferTotal.fetch_add(change, std::memory_order_relaxed);
}

bool GetCommModemStatus(qint32 handle, qint32& status)
{
    SerialPort* port = CommHandleRegistry::find(handle);
    if (!port)
        return false;
    // A port that throws PlatformError while reading its lines is treated like an unknown handle:
    // the call returns false and status is left unchanged.
    try {
        status = port->modemStatus();
        return true;
    } catch (const PlatformError& e) {
        qCDebug(lcPlatform) << "modem status of handle" << handle << "unavailable:" << e.what();
        return false;
    }
}

} // namespace corvanet
