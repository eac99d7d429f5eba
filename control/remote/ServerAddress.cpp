/*
 * Splits HOST[:PORT] text into a ServerAddress. A bracketed host runs up to ']' and may be
 * followed by ':PORT'; text with exactly one colon splits at that colon; anything else, including
 * a bare IPv6 address with several colons, is all host. A given port must parse as 1 to 65535,
 * otherwise the text is rejected; without one the struct's default stays and portGiven is false.
 */
#include "remote/ServerAddress.h"

namespace corvanet {

std::optional<ServerAddress> ServerAddress::parse(const QString& text, QString* error)
{
    ServerAddress address;
    QString portText;
    if (text.startsWith(u'[')) { // [IPv6]:PORT or [IPv6]
        const qsizetype close = text.indexOf(u']');
        if (close < 0) {
            *error = QStringLiteral("\"%1\" lacks the closing ]").arg(text);
            return std::nullopt;
        }
        // For example, "[::1]:2217" gives host "::1" and rest ":2217".
        address.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':')) {
            *error = QStringLiteral("\"%1\" is not HOST[:PORT]").arg(text);
            return std::nullopt;
        }
        portText = rest.mid(1);
        if (rest.isEmpty())
            portText.clear();
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        address.host = text.left(colon);
        portText = text.mid(colon + 1);
        // The "-" makes the port check below fail, so "host:" gets the port error instead of the
        // default port.
        if (portText.isEmpty())
            portText = QStringLiteral("-"); // "HOST:" names no port
    } else {
        address.host = text; // a host name, an IPv4 address or a bare IPv6 address
    }
    // Catches ":80" and "[]:80".
    if (address.host.isEmpty()) {
        *error = QStringLiteral("\"%1\" names no host").arg(text);
        return std::nullopt;
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        // For example, "host:70000" and "host:0" both fail here.
        if (!ok || port < 1 || port > 65535) {
            *error = QStringLiteral("\"%1\" needs a TCP port from 1 to 65535 after the colon").arg(text);
            return std::nullopt;
        }
        address.port = quint16(port);
        address.portGiven = true;
    }
    return address;
}

} // namespace corvanet
