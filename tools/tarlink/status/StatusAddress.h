#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

namespace corvanet {

struct StatusAddress {
    QHostAddress address;
    quint16 port = 0;
};

// Parses "--status [ADDRESS:]PORT": "9100", "0.0.0.0:9100", "[::1]:9100" (an IPv6 address in
// brackets). The address defaults to 127.0.0.1, so the page is not on the network unless asked.
// nullopt with the reason in *error for anything else.
std::optional<StatusAddress> ParseStatusAddress(const QString& text, QString* error);

} // namespace corvanet
