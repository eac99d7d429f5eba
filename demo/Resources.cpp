/*
 * Registers the compiled-in resources, on the first call only.
 */
#include "Resources.h"

#include <QtGlobal>

static void initPelmoraResources()
{
    Q_INIT_RESOURCE(pelmora);
}

namespace pelmora {

void InitResources()
{
    // A function-local static, initialized once.
    static const bool done = (initPelmoraResources(), true);
    Q_UNUSED(done);
}

} // namespace pelmora
