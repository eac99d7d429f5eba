/*
 * Writes a StatusSnapshot as one indented JSON document. The root holds the host and version
 * fields, the listeners, clients and per-face connection counts, and one object per port. The
 * helpers turn empty strings, invalid times, absent rates and null peers into JSON null, so each
 * object always has the same keys. Counters become doubles because QJsonValue stores its numbers
 * as double, so values above 2^53 lose precision.
 */
#include "status/StatusJson.h"

#include "status/StatusSnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace corvanet {

namespace {

QJsonObject counts(const std::map<QString, quint64>& byReason)
{
    QJsonObject object;
    // One key per reason, with its count; an empty map gives {}.
    for (const auto& [reason, count] : byReason)
        object.insert(reason, double(count));
    return object;
}

QJsonValue timeOrNull(const QDateTime& time)
{
    // Valid times are written in UTC as ISO 8601 with milliseconds; an invalid time gives null.
    return time.isValid() ? QJsonValue(time.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QJsonValue numberOrNull(const std::optional<double>& number)
{
    return number ? QJsonValue(*number) : QJsonValue();
}

// A client's end of its connection: {"address": "192.0.2.7", "port": 51000}, or null.
QJsonValue peerOrNull(const StatusSnapshot::Peer& peer)
{
    return peer.isNull() ? QJsonValue() : QJsonValue(QJsonObject {{"address", peer.address}, {"port", peer.port}});
}

// Every port has the same keys: what a closed port does not have is null.
QJsonObject comObject(const StatusSnapshot::Com& com)
{
    QJsonValue lines;
    // A closed port's lines are null. An open port always has DTR and RTS as booleans, and CTS,
    // DSR, RI and CD are null while the inputs are not known.
    if (com.open) {
        QJsonObject known {{"DTR", com.lines.dtr}, {"RTS", com.lines.rts}};
        for (const auto& [name, on] : {std::pair {"CTS", com.lines.cts}, std::pair {"DSR", com.lines.dsr},
                                       std::pair {"RI", com.lines.ri}, std::pair {"CD", com.lines.cd}})
            known.insert(QLatin1String(name), com.lines.known ? QJsonValue(on) : QJsonValue());
        lines = known;
    }
    // settings and handshaking are null when the port is closed; the other keys are written
    // whatever the state.
    return QJsonObject {
        {"com", com.number},
        {"device", textOrNull(com.device)},
        {"device_exists", com.deviceExists},
        {"open", com.open},
        {"waiting_for_device", com.waitingForDevice},
        {"held_by", textOrNull(com.heldBy)},
        {"client", peerOrNull(com.client)},
        {"shared", com.shared},
        {"holders", com.holders},
        {"settings", com.open ? QJsonValue(com.settings) : QJsonValue()},
        {"handshaking", com.open ? QJsonValue(com.handshaking) : QJsonValue()},
        {"lines", lines},
        {"bytes_to_device", double(com.bytesToDevice)},
        {"bytes_from_device", double(com.bytesFromDevice)},
        {"bytes_to_device_per_second", numberOrNull(com.toDevicePerSecond)},
        {"bytes_from_device_per_second", numberOrNull(com.fromDevicePerSecond)},
        {"opens", double(com.opens)},
        {"refused_opens", counts(com.refusedOpens)},
        {"takeovers", double(com.takeovers)},
        {"device_losses", double(com.deviceLosses)},
        {"device_returns", double(com.deviceReturns)},
        {"pauses", double(com.pauses)},
        {"last_error", textOrNull(com.lastError)},
        {"last_error_at", timeOrNull(com.lastErrorAt)},
    };
}

// How many clients the listener serves now.
int clientsAt(const StatusSnapshot& snapshot, const StatusSnapshot::Listener& listener)
{
    // A client counts for a listener only when both its face and its listener port match, so two
    // faces on the same TCP port are counted apart.
    return int(std::count_if(snapshot.clients.cbegin(), snapshot.clients.cend(), [&](const StatusSnapshot::Client& client) {
        return client.face == listener.face && client.listenerPort == listener.port;
    }));
}

QJsonObject faceObject(const StatusSnapshot::Face& face)
{
    return QJsonObject {{"accepted", double(face.accepted)}, {"refused", counts(face.refused)}};
}

} // namespace

QByteArray StatusJson(const StatusSnapshot& snapshot)
{
    QJsonArray listeners;
    for (const StatusSnapshot::Listener& listener : snapshot.listeners) {
        // A com of 0 is written as null: the listener has no single COM port.
        listeners.append(QJsonObject {{"face", listener.face},
                                      {"address", listener.address},
                                      {"port", listener.port},
                                      {"com", listener.com != 0 ? QJsonValue(listener.com) : QJsonValue()},
                                      {"clients", clientsAt(snapshot, listener)},
                                      {"listening", listener.listening}});
    }
    QJsonArray coms;
    for (const StatusSnapshot::Com& com : snapshot.coms)
        coms.append(comObject(com));
    QJsonArray clients;
    for (const StatusSnapshot::Client& client : snapshot.clients) {
        QJsonArray held;
        // The COM numbers this client holds, in the order the snapshot lists them.
        for (int com : client.coms)
            held.append(com);
        clients.append(QJsonObject {{"face", client.face},
                                    {"address", client.peer.address},
                                    {"port", client.peer.port},
                                    {"listener_port", client.listenerPort},
                                    {"coms", held},
                                    {"since", timeOrNull(client.since)}});
    }
    const QJsonObject root {
        {"host", snapshot.hostName},
        {"version", snapshot.version},
        {"corvanet_version", snapshot.libraryVersion},
        {"qt_version", snapshot.qtVersion},
        {"time", timeOrNull(snapshot.takenAt)},
        {"started", timeOrNull(snapshot.startedAt)},
        {"uptime_seconds", double(snapshot.uptimeSeconds())},
        {"tls", snapshot.tls},
        {"listeners", listeners},
        {"clients", clients},
        {"connections", QJsonObject {{"tarlink", faceObject(snapshot.tarlink)}, {"rfc2217", faceObject(snapshot.rfc2217)}}},
        {"network_pauses", double(snapshot.networkPauses)},
        {"other_refused_opens", counts(snapshot.otherRefusedOpens)},
        {"ports", coms},
    };
    // Indented output, one key per line.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace corvanet
