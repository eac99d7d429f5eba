#include "platform/PortClaims.h"

#include "platform/ComPortMap.h"
#include "platform/Logging.h"
#include "platform/ServerActivity.h"
#include "platform/SerialPort.h"
#include "corvanet/PlatformError.h"

#include <QFileInfo>
#include <QMap>
#include <QPointer>

namespace corvanet {

namespace {

struct Claim {
    QPointer<SerialPort> port;
    QString holder;
};

QMap<int, Claim>& claims()
{
    static QMap<int, Claim> table;
    return table;
}

// The reason label of a refused open of COM `number`, judged after the refusal.
QString refusalReason(int number, bool busy)
{
    if (busy)
        return QStringLiteral("busy");
    const QString path = ComPortMap::devicePath(number);
    if (path.isEmpty())
        return QStringLiteral("not_served");
    if (!QFileInfo::exists(path))
        return QStringLiteral("no_device");
    return QStringLiteral("device_error");
}

// Counts a refused open in the COM number's record. A number with no record yet that names no
// device (not served; or, when nothing is mapped and every number names a /dev/ttyS device, not
// there) is counted with the others, so that a client asking for every number makes no record
// for each.
void countRefusal(int number, const QString& reason, const QString& error)
{
    const bool noDevice = reason == QLatin1String("not_served") || reason == QLatin1String("no_device");
    if (noDevice && !ServerActivity::find(number)
        && (ComPortMap::devicePath(number).isEmpty() || !ComPortMap::anyMappingGiven())) {
        ++ServerActivity::otherRefusedOpens()[reason];
        return;
    }
    ++ServerActivity::com(number).refusedOpens[reason];
    ServerActivity::noteError(number, QStringLiteral("open refused: %1").arg(error));
}

QString describeOpen(const SerialPort& port)
{
    return QStringLiteral("opened: %1, handshaking %2, DTR %3, RTS %4")
        .arg(port.settings())
        .arg(port.handshaking())
        .arg(port.dtrEnable() ? QStringLiteral("on") : QStringLiteral("off"),
             port.rtsEnable() ? QStringLiteral("on") : QStringLiteral("off"));
}

} // namespace

SerialPort* PortClaims::holdingPort(int number)
{
    const auto found = claims().constFind(number);
    if (found == claims().cend() || !found->port || !found->port->portOpen())
        return nullptr;
    return found->port;
}

QString PortClaims::holderOf(int number, const SerialPort* except)
{
    const auto found = claims().constFind(number);
    if (found == claims().cend() || !found->port || found->port == except || !found->port->portOpen())
        return {};
    return found->holder;
}

void PortClaims::claim(int number, SerialPort* port, const QString& holder)
{
    const QString current = holderOf(number, port);
    if (!current.isEmpty()) {
        qCInfo(lcPlatform).noquote() << QStringLiteral("COM%1 refused to %2: it is in use by %3").arg(number).arg(holder, current);
        throw PlatformError(QStringLiteral("COM%1 is in use by %2").arg(number).arg(current).toStdString());
    }
    claims()[number] = Claim {port, holder};
}

void PortClaims::openFor(SerialPort& port, const QString& holder, Purpose purpose)
{
    const int number = port.commPort();
    bool busy = true;
    try {
        claim(number, &port, holder);
        busy = false;
        port.setPortOpen(true); // a claim lasts while the port is open: one that fails holds nothing
    } catch (const std::exception& e) {
        if (purpose == Purpose::Request)
            countRefusal(number, refusalReason(number, busy), QString::fromLocal8Bit(e.what()));
        throw;
    }
    ComActivity& activity = ServerActivity::com(number);
    ++(purpose == Purpose::Request ? activity.opens : activity.deviceReturns);
    port.setActivity(&activity);
    if (ServerActivity::traceSink())
        ServerActivity::traceChange(number, describeOpen(port));
}

} // namespace corvanet
