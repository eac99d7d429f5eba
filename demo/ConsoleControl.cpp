/*
 * Creates a console's Tarlink1 through the control library's factory and loads its stored property
 * values from a resource file; a failed load is logged, not passed on.
 */
#include "ConsoleControl.h"

#include "Log.h"
#include "Resources.h"

#include "corvanet/Tarlink.h"
#include "corvanet/ControlFactory.h"
#include "corvanet/FilePropertyStore.h"

namespace pelmora {

corvanet::Tarlink* PlaceTarlink(QObject* window, corvanet::Host& host, const QString& storedSettings)
{
    InitResources();
    corvanet::Tarlink* control = corvanet::CreateControl(QStringLiteral("Corvanet.Tarlink"), window, &host);
    // Without this class no console can work, so the program stops here rather than return null to
    // the window.
    if (!control)
        qFatal("the control library does not know the class Corvanet.Tarlink");
    control->setObjectName(QStringLiteral("Tarlink1"));
    Guarded("loading the stored settings of Tarlink1", [&] {
        const corvanet::FilePropertyStore store(storedSettings);
        control->ReadProperties(store);
    });
    return control;
}

} // namespace pelmora
