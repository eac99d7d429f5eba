#include "serving/PortClaims.h"

#include "platform/ComPortMap.h"
#include "platform/Logging.h"
#include "serving/DeviceShare.h"
#include "serving/ServerActivity.h"
#include "platform/SerialPort.h"
#include "corvanet/PlatformError.h"

#include <QFileInfo>
#include <QMap>
#include <QPointer>

#include <iterator>

namespace corvanet {

namespace {

struct Claim {
    QPointer<SerialPort> port;
    QString holder;
    bool keptWhileAway = false; // the port waits for its device to come back
};

// Every claim by its COM number: one per number, or one per client on a shared number.
QMultiMap<int, Claim>& claims()
{
    static QMultiMap<int, Claim> table;
    return table;
}

// A claim holds its number only while its component exists and is open on that number (or
// waits there for its device): a component that closed, or closed and opened again on another
// number, holds this one no more.
bool inForce(int number, const Claim& claim)
{
    return claim.port && (claim.port->portOpen() || claim.keptWhileAway) && claim.port->commPort() == number;
}

// The claims in force on COM `number` (first the earliest); claims no longer in force are dropped.
QList<const Claim*> claimsOn(int number)
{
    QList<const Claim*> inForceNow;
    for (auto it = claims().find(number); it != claims().end() && it.key() == number;) {
        if (!inForce(number, *it)) {
            it = claims().erase(it);
            continue;
        }
        inForceNow.append(&*it);
        ++it;
    }
    return inForceNow;
}

const Claim* claimOn(int number)
{
    const QList<const Claim*> found = claimsOn(number);
    return found.isEmpty() ? nullptr : found.first();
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

QString describeSettings(const SerialPort& port)
{
    return QStringLiteral("%1, handshaking %2, DTR %3, RTS %4")
        .arg(port.settings())
        .arg(port.handshaking())
        .arg(port.dtrEnable() ? QStringLiteral("on") : QStringLiteral("off"),
             port.rtsEnable() ? QStringLiteral("on") : QStringLiteral("off"));
}

} // namespace

SerialPort* PortClaims::holdingPort(int number)
{
    const Claim* claim = claimOn(number);
    return claim ? claim->port.data() : nullptr;
}

QString PortClaims::holderOf(int number, const SerialPort* except)
{
    if (DeviceShare::isShared(number))
        return {}; // its clients never keep each other out
    const Claim* claim = claimOn(number);
    return claim && claim->port != except ? claim->holder : QString();
}

QStringList PortClaims::holdersOf(int number)
{
    QStringList holders;
    for (const Claim* claim : claimsOn(number))
        holders.append(claim->holder);
    return holders;
}

QList<int> PortClaims::heldNumbers()
{
    QList<int> numbers;
    for (int number : claims().uniqueKeys()) {
        if (claimOn(number))
            numbers.append(number);
    }
    return numbers;
}

QString PortClaims::describeHolding(int number)
{
    const Claim* claim = claimOn(number);
    if (!claim)
        return {};
    const QString state = claim->port->portOpen() ? describeSettings(*claim->port) : QStringLiteral("waiting for its device");
    return QStringLiteral("%1; held by %2").arg(state, holdersOf(number).join(QStringLiteral(" and ")));
}

void PortClaims::keepWhileAway(const SerialPort& port)
{
    for (Claim& claim : claims()) {
        if (claim.port == &port)
            claim.keptWhileAway = true;
    }
}

void PortClaims::release(const SerialPort& port)
{
    for (auto it = claims().begin(); it != claims().end();) {
        if (it->port == &port)
            it->keptWhileAway = false;
        it = inForce(it.key(), *it) ? std::next(it) : claims().erase(it);
    }
}

void PortClaims::openFor(SerialPort& port, const QString& holder, Purpose purpose)
{
    const int number = port.commPort();
    bool busy = false;
    try {
        if (const QString current = holderOf(number, &port); !current.isEmpty()) {
            busy = true;
            // The caller logs the refusal with the error, which names the holder.
            qCDebug(lcPlatform).noquote()
                << QStringLiteral("COM%1 refused to %2: it is in use by %3").arg(number).arg(holder, current);
            throw PlatformError(QStringLiteral("COM%1 is in use by %2").arg(number).arg(current).toStdString());
        }
        port.setPortOpen(true);
    } catch (const std::exception& e) {
        if (purpose == Purpose::Request)
            countRefusal(number, refusalReason(number, busy), QString::fromLocal8Bit(e.what()));
        throw;
    }
    // Recorded once the port is open: an open that failed holds nothing. A component holds
    // one number at a time; what it held before it closed is given back here as well.
    for (auto it = claims().begin(); it != claims().end();)
        it = it->port == &port || !inForce(it.key(), *it) ? claims().erase(it) : std::next(it);
    if (!DeviceShare::isShared(number))
        claims().remove(number);
    claims().insert(number, Claim {&port, holder});
    ComActivity& activity = ServerActivity::com(number);
    ++(purpose == Purpose::Request ? activity.opens : activity.deviceReturns);
    port.setRecorder(&activity);
    if (ServerActivity::traceSink())
        ServerActivity::traceChange(number, QStringLiteral("opened: ") + describeSettings(port));
}

} // namespace corvanet
