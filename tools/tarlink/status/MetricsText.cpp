/*
 * Renders a StatusSnapshot in the Prometheus text format. One Exposition builds up a QString:
 * family() writes the HELP and TYPE lines and remembers the name, each later sample() writes a
 * line under that name, and text() returns the whole as UTF-8. MetricsText writes build info and
 * start time, then the port families and the connection families, always in that order. A sample
 * takes the name of the family declared last, so every sample must follow its own family call.
 */
#include "status/MetricsText.h"

#include "status/StatusSnapshot.h"

#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace corvanet {

namespace {

using Labels = std::vector<std::pair<const char*, QString>>;

// A label value with backslash, double quote and line feed escaped, as the format asks.
QString escaped(const QString& value)
{
    // Turns a backslash into two backslashes, a quote into backslash-quote and a line feed into
    // backslash-n; other characters are copied as they are.
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'"')
            out += QStringLiteral("\\\"");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// Writes families one after another; each family's samples follow its HELP and TYPE lines.
class Exposition {
public:
    void family(const char* name, const char* type, const char* help)
    {
        // Only the pointer is kept; every caller here passes a string literal, which outlives the
        // Exposition.
        m_name = name;
        // %1 is the name and appears in both lines; the arguments go name, help, type, so %3 fills
        // the TYPE line.
        m_text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                      .arg(QLatin1StringView(name), QLatin1StringView(help), QLatin1StringView(type));
    }
    // Counters are written as plain integers.
    void sample(const Labels& labels, quint64 value) { write(labels, QString::number(value)); }
    // Doubles always get three decimals: 1500 ms turned into seconds is written as "1.500".
    void sample(const Labels& labels, double value) { write(labels, QString::number(value, 'f', 3)); }
    QByteArray text() const { return m_text.toUtf8(); }

private:
    // A sample of tarlink_port_opens_total with the label com "3" and value 7 becomes
    // `tarlink_port_opens_total{com="3"} 7`; with no labels there are no braces.
    void write(const Labels& labels, const QString& value)
    {
        m_text += QLatin1StringView(m_name);
        if (!labels.empty()) {
            m_text += u'{';
            bool first = true;
            for (const auto& [name, labelValue] : labels) {
                if (!first)
                    m_text += u',';
                first = false;
                m_text += QStringLiteral("%1=\"%2\"").arg(QLatin1StringView(name), escaped(labelValue));
            }
            m_text += u'}';
        }
        m_text += u' ' + value + u'\n';
    }

    // Starts empty, so a sample written before any family would have no name.
    const char* m_name = "";
    QString m_text;
};

// The COM number in decimal, used as the com label on every per-port sample.
QString comLabel(int number)
{
    return QString::number(number);
}

// A sample per reason, each with `labels` and its reason.
void reasonSamples(Exposition& out, Labels labels, const std::map<QString, quint64>& byReason)
{
    // labels is a copy, so the reason slot added here does not reach the caller; the slot is
    // overwritten for each reason. The map gives reasons in sorted order, and an empty map leaves
    // the family with no samples.
    labels.emplace_back("reason", QString());
    for (const auto& [reason, count] : byReason) {
        labels.back().second = reason;
        out.sample(labels, count);
    }
}

void portFamilies(Exposition& out, const StatusSnapshot& snapshot)
{
    // Declares a family and then calls samples once per COM with a label holding only its number;
    // with no COMs the family has only its HELP and TYPE lines.
    const auto eachCom = [&](const char* name, const char* type, const char* help,
                             const std::function<void(const StatusSnapshot::Com&, const Labels&)>& samples) {
        out.family(name, type, help);
        for (const StatusSnapshot::Com& com : snapshot.coms)
            samples(com, Labels {{"com", comLabel(com.number)}});
    };
    eachCom("tarlink_port_device_bytes_total", "counter",
            "Bytes written to (to_device) and read from (from_device) the device of each served COM port.",
            [&](const StatusSnapshot::Com& com, const Labels& labels) {
                // Two copies of the labels, so each direction gets its own sample under the same
                // com label.
                Labels to = labels, from = labels;
                to.emplace_back("direction", QStringLiteral("to_device"));
                from.emplace_back("direction", QStringLiteral("from_device"));
                out.sample(to, com.bytesToDevice);
                out.sample(from, com.bytesFromDevice);
            });
    eachCom("tarlink_port_opens_total", "counter", "Opens of each COM port for a client.",
            [&](const StatusSnapshot::Com& com, const Labels& labels) { out.sample(labels, com.opens); });
    eachCom("tarlink_port_open_refusals_total", "counter",
            "Opens of each COM port refused to a client, by reason: busy (held by another client), not_served, "
            "no_device, device_error.",
            [&](const StatusSnapshot::Com& com, const Labels& labels) { reasonSamples(out, labels, com.refusedOpens); });
    out.family("tarlink_other_port_open_refusals_total", "counter",
               "Opens refused of COM numbers that have no row of their own (not served, or no device there), by "
               "reason: not_served, no_device.");
    // These refusals have no com label, only the reason.
    reasonSamples(out, {}, snapshot.otherRefusedOpens);
    eachCom("tarlink_port_takeovers_total", "counter",
            "Times a client took each COM port from the client holding it (--takeover).",
            [&](const StatusSnapshot::Com& com, const Labels& labels) { out.sample(labels, com.takeovers); });
    eachCom("tarlink_port_device_losses_total", "counter", "Times the device of an open COM port went away.",
            [&](const StatusSnapshot::Com& com, const Labels& labels) { out.sample(labels, com.deviceLosses); });
    eachCom("tarlink_port_device_returns_total", "counter",
            "Times a lost device came back and its COM port was opened again for the client holding it.",
            [&](const StatusSnapshot::Com& com, const Labels& labels) { out.sample(labels, com.deviceReturns); });
    eachCom("tarlink_port_pauses_total", "counter",
            "Times a client was told to pause sending to a COM port whose device took its bytes too slowly.",
            [&](const StatusSnapshot::Com& com, const Labels& labels) { out.sample(labels, com.pauses); });
    eachCom("tarlink_port_open", "gauge", "Whether each served COM port is open (1) for a client.",
            [&](const StatusSnapshot::Com& com, const Labels& labels) { out.sample(labels, quint64(com.open ? 1 : 0)); });
    out.family("tarlink_port_device_info", "gauge", "The device each served COM port is served from.");
    // Only COMs with a non-empty device name get a sample; its value is always 1, and the device
    // is in the labels.
    for (const StatusSnapshot::Com& com : snapshot.coms) {
        if (!com.device.isEmpty())
            out.sample(Labels {{"com", comLabel(com.number)}, {"device", com.device}}, quint64(1));
    }
    eachCom("tarlink_port_device_present", "gauge",
            "Whether the device of each served COM port is there now (1), whether or not a client holds it.",
            [&](const StatusSnapshot::Com& com, const Labels& labels) { out.sample(labels, quint64(com.deviceExists ? 1 : 0)); });
    eachCom("tarlink_port_waiting_for_device", "gauge",
            "Whether a client holds each COM port while its device is away (1): it opens again when the device is back.",
            [&](const StatusSnapshot::Com& com, const Labels& labels) { out.sample(labels, quint64(com.waitingForDevice ? 1 : 0)); });
    out.family("tarlink_port_holder_info", "gauge",
               "The client holding each COM port (open, or waiting for its device): its face and IP address.");
    for (const StatusSnapshot::Com& com : snapshot.coms) {
        // Only COMs for which held() is true get a holder sample; it carries the face and the
        // client's address.
        if (com.held())
            out.sample(Labels {{"com", comLabel(com.number)}, {"face", com.heldBy}, {"address", com.client.address}},
                       quint64(1));
    }
    out.family("tarlink_port_line", "gauge",
               "The state (1 on, 0 off) of each modem line of each open COM port: inputs CTS, DSR, RI, CD as "
               "read from the device, outputs DTR, RTS as set.");
    for (const StatusSnapshot::Com& com : snapshot.coms) {
        // A closed port has no line samples. An open port has four input lines only when
        // com.lines.known, and always DTR and RTS, so it gives six or two samples.
        if (!com.open)
            continue;
        std::vector<std::pair<const char*, bool>> lines;
        if (com.lines.known)
            lines = {{"CTS", com.lines.cts}, {"DSR", com.lines.dsr}, {"RI", com.lines.ri}, {"CD", com.lines.cd}};
        lines.insert(lines.end(), {{"DTR", com.lines.dtr}, {"RTS", com.lines.rts}});
        for (const auto& [line, on] : lines)
            out.sample(Labels {{"com", comLabel(com.number)}, {"line", QString::fromLatin1(line)}}, quint64(on ? 1 : 0));
    }
}

void connectionFamilies(Exposition& out, const StatusSnapshot& snapshot)
{
    // The table fixes the order, tarlink and then rfc2217, and gives the face label for every
    // per-face family below.
    const std::pair<const char*, const StatusSnapshot::Face*> faces[] = {{"tarlink", &snapshot.tarlink},
                                                                         {"rfc2217", &snapshot.rfc2217}};
    out.family("tarlink_connections_accepted_total", "counter", "Clients served, by face (tarlink or rfc2217).");
    for (const auto& [name, face] : faces)
        out.sample(Labels {{"face", QString::fromLatin1(name)}}, face->accepted);
    out.family("tarlink_connections_refused_total", "counter",
               "Connections closed unserved, by face and reason: busy (turned away: the RFC 2217 client of its port "
               "was served, or too many came at once), full (--max-clients were served), not_allowed (outside "
               "--allow), tls_handshake_failed, port_refused (an RFC 2217 client whose port could not be opened).");
    for (const auto& [name, face] : faces)
        reasonSamples(out, {{"face", QString::fromLatin1(name)}}, face->refused);
    // One sample per listener in snapshot order, labelled with its face and TCP port.
    out.family("tarlink_listening", "gauge",
               "Whether each listener takes its next client (1), by face and TCP port; 0 while it could not listen "
               "again (the log says why; it tries again every second).");
    for (const StatusSnapshot::Listener& listener : snapshot.listeners)
        out.sample(Labels {{"face", listener.face}, {"port", QString::number(listener.port)}},
                   quint64(listener.listening ? 1 : 0));
    out.family("tarlink_clients", "gauge", "Clients served now, by face.");
    for (const auto& [name, face] : faces)
        out.sample(Labels {{"face", QString::fromLatin1(name)}}, quint64(snapshot.clientsOf(QString::fromLatin1(name))));
    out.family("tarlink_network_pauses_total", "counter",
               "Times the serial ports were not read because the client did not take what was sent.");
    // A single sample with no labels.
    out.sample(Labels {}, snapshot.networkPauses);
}

} // namespace

// The order of families in the output is fixed by the calls below, whatever the snapshot holds.
QByteArray MetricsText(const StatusSnapshot& snapshot)
{
    Exposition out;
    out.family("tarlink_build_info", "gauge", "The versions of tarlink, the Corvanet library and Qt serving.");
    out.sample(Labels {{"version", snapshot.version}, {"corvanet", snapshot.libraryVersion}, {"qt", snapshot.qtVersion}},
               quint64(1));
    out.family("tarlink_start_time_seconds", "gauge", "When this server started, in seconds since the Unix epoch.");
    // Milliseconds since the epoch divided by 1000 give seconds, written with three decimals.
    out.sample(Labels {}, double(snapshot.startedAt.toMSecsSinceEpoch()) / 1000.0);
    portFamilies(out, snapshot);
    connectionFamilies(out, snapshot);
    return out.text();
}

} // namespace corvanet
