/*
 * Splits a --status argument into host and port text: the part in brackets when it starts with
 * '[', else at the last colon, else the whole text is the port. Both parts are then checked, and a
 * StatusAddress is filled in or *error is set.
 */
#include "status/StatusAddress.h"

namespace corvanet {

std::optional<StatusAddress> ParseStatusAddress(const QString& text, QString* error)
{
    QString host;
    QString port = text;
    if (text.startsWith(u'[')) {
        // The port must follow the bracket directly, so "[::1]" with no port is refused.
        const qsizetype close = text.indexOf(QStringLiteral("]:"));
        if (close < 0) {
            *error = QStringLiteral("--status needs [IPV6-ADDRESS]:PORT, not \"%1\"").arg(text);
            return std::nullopt;
        }
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else if (const qsizetype colon = text.lastIndexOf(u':'); colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    StatusAddress parsed;
    // No host gives the loopback address; a host that is not an IP address gives a null
    // QHostAddress.
    parsed.address = host.isEmpty() ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(host);
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // An IPv6 address must come in brackets: in "::1:9100" the port cannot be told apart.
    const bool unbracketedIpv6 = !text.startsWith(u'[') && host.contains(u':');
    // host.isEmpty() with a colon in the text catches ":9100" and "[]:9100"; an empty or
    // non-numeric port fails toUInt.
    if (parsed.address.isNull() || !ok || number > 65535 || (host.isEmpty() && text.contains(u':')) || unbracketedIpv6) {
        *error = QStringLiteral("--status needs [ADDRESS:]PORT with an IP address and a TCP port from 0 to 65535, "
                                "not \"%1\"").arg(text);
        return std::nullopt;
    }
    parsed.port = quint16(number);
    return parsed;
}

} // namespace corvanet
