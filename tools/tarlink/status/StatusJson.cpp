#include "status/StatusJson.h"

#include "status/StatusSnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvanet {

namespace {

QJsonObject counts(const std::map<QString, quint64>& byReason)
{
    QJsonObject object;
    for (const auto& [reason, count] : byReason)
        object.insert(reason, double(count));
    return object;
}

QJsonValue timeOrNull(const QDateTime& time)
{
    return time.isValid() ? QJsonValue(time.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

QJsonValue textOrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QJsonObject comObject(const StatusSnapshot::Com& com)
{
    QJsonObject object {
        {"com", com.number},
        {"device", textOrNull(com.device)},
        {"device_exists", com.deviceExists},
        {"open", com.open},
        {"waiting_for_device", com.waitingForDevice},
        {"held_by", textOrNull(com.heldBy)},
        {"client", textOrNull(com.client)},
        {"bytes_to_device", double(com.bytesToDevice)},
        {"bytes_from_device", double(com.bytesFromDevice)},
        {"opens", double(com.opens)},
        {"refused_opens", counts(com.refusedOpens)},
        {"device_losses", double(com.deviceLosses)},
        {"device_returns", double(com.deviceReturns)},
        {"pauses", double(com.pauses)},
        {"last_error", textOrNull(com.lastError)},
        {"last_error_at", timeOrNull(com.lastErrorAt)},
    };
    if (com.open) {
        object.insert("settings", com.settings);
        object.insert("handshaking", com.handshaking);
        QJsonObject lines {{"DTR", com.lines.dtr}, {"RTS", com.lines.rts}};
        if (com.lines.known) {
            lines.insert("CTS", com.lines.cts);
            lines.insert("DSR", com.lines.dsr);
            lines.insert("RI", com.lines.ri);
            lines.insert("CD", com.lines.cd);
        }
        object.insert("lines", lines);
    }
    return object;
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
        QJsonObject object {{"face", listener.face},
                            {"address", listener.address},
                            {"port", listener.port},
                            {"client", textOrNull(listener.client)}};
        if (listener.com != 0)
            object.insert("com", listener.com);
        listeners.append(object);
    }
    QJsonArray coms;
    for (const StatusSnapshot::Com& com : snapshot.coms)
        coms.append(comObject(com));
    QJsonArray clients;
    for (const StatusSnapshot::Client& client : snapshot.clients) {
        QJsonArray held;
        for (int com : client.coms)
            held.append(com);
        clients.append(QJsonObject {{"face", client.face}, {"address", client.address}, {"coms", held},
                                    {"since", timeOrNull(client.since)}});
    }
    const QJsonObject root {
        {"version", snapshot.version},
        {"corvanet_version", snapshot.libraryVersion},
        {"qt_version", snapshot.qtVersion},
        {"time", timeOrNull(snapshot.takenAt)},
        {"started", timeOrNull(snapshot.startedAt)},
        {"tls", snapshot.tls},
        {"listeners", listeners},
        {"client", textOrNull(snapshot.tarlinkClient())},
        {"clients", clients},
        {"connections", QJsonObject {{"tarlink", faceObject(snapshot.tarlink)}, {"rfc2217", faceObject(snapshot.rfc2217)}}},
        {"rfc2217_clients", snapshot.rfc2217Clients},
        {"network_pauses", double(snapshot.networkPauses)},
        {"other_refused_opens", counts(snapshot.otherRefusedOpens)},
        {"ports", coms},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace corvanet
