/*
 * Joins tarlink's compiled-in version with what VersionString and qVersion return at run time.
 */
#include "TarlinkVersion.h"

#include "corvanet/Version.h"

#include <QtGlobal>

namespace corvanet {

QString TarlinkVersion()
{
    return QStringLiteral("%1 (Corvanet %2, Qt %3)")
        .arg(QLatin1String(CORVANET_VERSION_STRING), QLatin1String(VersionString()), QLatin1String(qVersion()));
}

} // namespace corvanet
