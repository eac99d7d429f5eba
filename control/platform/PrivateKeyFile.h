#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvanet {

// Reads a private key file after the permission check that OpenSSH makes of its keys: a key
// that others can read, or that the group can reach while the file belongs to this user, is
// refused (a key owned by root and readable by a service's group, mode 640, is accepted). The
// contents are returned only, never logged. nullopt with the reason in *error.
std::optional<QByteArray> ReadPrivateKeyFile(const QString& path, QString* error);

} // namespace corvanet
