#include "platform/PortClaims.h"

#include "platform/Logging.h"
#include "platform/SerialPort.h"
#include "corvanet/PlatformError.h"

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

} // namespace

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

void PortClaims::openFor(SerialPort& port, const QString& holder)
{
    claim(port.commPort(), &port, holder);
    port.setPortOpen(true); // a claim lasts while the port is open: one that fails holds nothing
}

} // namespace corvanet
