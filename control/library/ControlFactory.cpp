#include "corvanet/ControlFactory.h"

#include "corvanet/Tarlink.h"
#include "corvanet/ConsoleHost.h"
#include "corvanet/WidgetsHost.h"

#include <QApplication>

namespace corvanet {

Host& DefaultHost()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        static WidgetsHost widgetsHost;
        return widgetsHost;
    }
    static ConsoleHost consoleHost;
    return consoleHost;
}

Tarlink* CreateControl(const QString& className, QObject* container, Host* host)
{
    if (className != QLatin1String(Tarlink::kClassName))
        return nullptr;
    return new Tarlink(host ? *host : DefaultHost(), container);
}

} // namespace corvanet
