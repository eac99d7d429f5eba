/*
 * Defines the "pelmora" logging category behind the program's warnings.
 */
#include "Log.h"

Q_LOGGING_CATEGORY(lcPelmora, "pelmora")
