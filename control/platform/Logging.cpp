/*
 * Defines the six per-subsystem logging categories declared in the header, each logging info and
 * above unless rules enable debug.
 */
#include "platform/Logging.h"

Q_LOGGING_CATEGORY(lcProtocol, "corvanet.protocol", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCore, "corvanet.core", QtInfoMsg)
Q_LOGGING_CATEGORY(lcServer, "corvanet.server", QtInfoMsg)
Q_LOGGING_CATEGORY(lcClient, "corvanet.client", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "corvanet.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPlatform, "corvanet.platform", QtInfoMsg)
