#pragma once

#include "remote/ServerAddress.h"

#include <QString>

#include <optional>

namespace corvanet {

// Whether `host` is a multicast DNS name ("NAME.local"), looked up through the Avahi daemon.
bool IsLocalName(const QString& host);

// Where NAME.local is: the tarlink server advertised as NAME (its address and, unless the user
// gave one, its port), else the host NAME.local with the given port; an IPv4 address before an
// IPv6 one, as `list --browse` shows. Waits at most timeoutMs; nullopt with the reason in *error
// when nothing answered or the daemon cannot be used. *advertisesTls, when given, is set to
// whether the server's record says its listener requires TLS (false when no server answered).
std::optional<ServerAddress> ResolveLocalName(const ServerAddress& address, int timeoutMs, QString* error,
                                              bool* advertisesTls = nullptr);

} // namespace corvanet
