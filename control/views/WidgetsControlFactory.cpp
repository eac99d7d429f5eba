#include "corvanet/WidgetsControlFactory.h"

#include "corvanet/ControlFactory.h"
#include "corvanet/WidgetsHost.h"

#include <QApplication>

namespace corvanet {

namespace {

Host* widgetsHostInGuiProgram()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    static WidgetsHost widgetsHost;
    return &widgetsHost;
}

// Loading this library makes the Widgets host the default of CreateControl in a program with
// a QApplication.
const bool kProviderInstalled = (SetDefaultHostProvider(&widgetsHostInGuiProgram), true);

} // namespace

Host& WidgetsDefaultHost()
{
    if (Host* host = widgetsHostInGuiProgram())
        return *host;
    return DefaultHost();
}

Tarlink* CreateWidgetsControl(const QString& className, QObject* container, Host* host)
{
    return CreateControl(className, container, host ? host : &WidgetsDefaultHost());
}

} // namespace corvanet
