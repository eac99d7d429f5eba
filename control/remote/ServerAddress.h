#pragma once

#include <QString>

#include <optional>

namespace corvanet {

// HOST[:PORT] of a tarlink server; PORT defaults to 1024. Also takes [IPv6]:PORT.
struct ServerAddress {
    QString host;
    quint16 port = 1024;
    bool portGiven = false; // false: the default above
    // nullopt (with the reason in *error) when the text is not HOST[:PORT].
    static std::optional<ServerAddress> parse(const QString& text, QString* error);
};

} // namespace corvanet
