/*
 * Returns the version text fixed at build time by CORVANET_VERSION_STRING.
 */
#include "corvanet/Version.h"

namespace corvanet {

const char* VersionString()
{
    return CORVANET_VERSION_STRING;
}

} // namespace corvanet
