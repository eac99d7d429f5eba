#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace corvanet {

// The DNS-SD service types: tarlink's own listener, and an RFC 2217 listener (the type that
// tools of that protocol browse for).
inline constexpr char kTarlinkServiceType[] = "_tarlink._tcp";
inline constexpr char kRfc2217ServiceType[] = "_rfc2217._tcp";
// The version of the message protocol a server speaks, in its record's "v".
inline constexpr int kWireProtocolVersion = 1;

// The TXT record of a "_tarlink._tcp" service:
//   v=1            the message protocol's version
//   coms=1,2,5     the served COM numbers (empty: none)
//   tls=1|0        whether the listener requires TLS
//   id=HEX         a stable server id (hex digits), the same when the name changes
// Records come from the network: fromTxt() takes only well-formed ones and refuses the rest.
struct ServerRecord {
    int version = kWireProtocolVersion;
    QList<int> coms; // ascending, each 1 to 16
    bool tls = false;
    QByteArray id;

    QList<QByteArray> toTxt() const;
    // nullopt when a key is missing or a value is not what the server writes. Unknown keys are
    // skipped; of a repeated key only the first counts, as DNS-SD says.
    static std::optional<ServerRecord> fromTxt(const QList<QByteArray>& strings);
};

// The TXT record of an RFC 2217 listener: "com=N".
QList<QByteArray> Rfc2217Txt(int com);

} // namespace corvanet
