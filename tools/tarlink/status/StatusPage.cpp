#include "status/StatusPage.h"

#include "status/StatusSnapshot.h"

#include <QLocale>
#include <QString>
#include <QStringList>

namespace corvanet {

namespace {

// Dark text on light ground (contrast above 7:1); the table becomes one card per port below
// 700 px, each cell labelled by its column.
constexpr char kStyle[] = R"(
body{font-family:system-ui,sans-serif;margin:0;padding:1rem;background:#fff;color:#1a1a1a;line-height:1.4}
h1{font-size:1.4rem;margin:0 0 .25rem}h2{font-size:1.1rem;margin:1.5rem 0 .5rem}
p.meta{margin:0;color:#404040}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:.4rem .6rem;border-bottom:1px solid #c8c8c8;vertical-align:top}
th{background:#eef0f3}
td.num{text-align:right;font-variant-numeric:tabular-nums}
.open{color:#0b5d1e;font-weight:600}.closed{color:#404040}.missing{color:#9b1c1c;font-weight:600}
.error{color:#9b1c1c}
@media (max-width:700px){
 table,thead,tbody,tr,th,td{display:block}thead{display:none}
 tr{border:1px solid #c8c8c8;border-radius:6px;margin:0 0 .75rem;padding:.25rem .5rem}
 td{border:0;padding:.2rem 0}td.num{text-align:left}
 td::before{content:attr(data-label) ": ";font-weight:600}
}
)";

QString html(const QString& text)
{
    return text.toHtmlEscaped();
}

QString bytes(quint64 count)
{
    return QLocale::c().toString(count) + QStringLiteral(" B");
}

QString when(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"));
}

QString cell(const char* label, const QString& content, const char* cssClass = nullptr)
{
    const QString classAttribute = cssClass ? QStringLiteral(" class=\"%1\"").arg(QLatin1StringView(cssClass)) : QString();
    return QStringLiteral("<td data-label=\"%1\"%2>%3</td>").arg(QLatin1StringView(label), classAttribute, content);
}

QString stateCell(const StatusSnapshot::Com& com)
{
    if (com.open)
        return cell("State", QStringLiteral("open"), "open");
    if (com.waitingForDevice)
        return cell("State", QStringLiteral("held, waiting for the device"), "missing");
    if (com.device.isEmpty())
        return cell("State", QStringLiteral("not served"), "missing");
    if (!com.deviceExists)
        return cell("State", QStringLiteral("device missing"), "missing");
    return cell("State", QStringLiteral("closed"), "closed");
}

QString linesText(const StatusSnapshot::Com& com)
{
    if (!com.open)
        return QStringLiteral("-");
    QStringList parts;
    const auto add = [&parts](const char* name, bool on) {
        parts << QStringLiteral("%1 %2").arg(QLatin1StringView(name), on ? QStringLiteral("on") : QStringLiteral("off"));
    };
    if (com.lines.known) {
        add("CTS", com.lines.cts);
        add("DSR", com.lines.dsr);
        add("RI", com.lines.ri);
        add("CD", com.lines.cd);
    }
    add("DTR", com.lines.dtr);
    add("RTS", com.lines.rts);
    return parts.join(QStringLiteral(", "));
}

QString comRow(const StatusSnapshot::Com& com)
{
    const QString heldBy = com.open || com.waitingForDevice ? html(com.client.isEmpty() ? com.heldBy : QStringLiteral("%1 (%2)").arg(com.client, com.heldBy))
                                    : QStringLiteral("-");
    const QString settings = com.open ? html(QStringLiteral("%1, handshaking %2").arg(com.settings).arg(com.handshaking))
                                      : QStringLiteral("-");
    const QString error = com.lastError.isEmpty()
                              ? QStringLiteral("-")
                              : QStringLiteral("%1<br><small>%2</small>").arg(html(com.lastError), html(when(com.lastErrorAt)));
    return QStringLiteral("<tr>") + cell("COM", QStringLiteral("COM%1").arg(com.number))
           + cell("Device", com.device.isEmpty() ? QStringLiteral("-") : html(com.device)) + stateCell(com)
           + cell("Held by", heldBy) + cell("Settings", settings)
           + cell("To device", bytes(com.bytesToDevice), "num") + cell("From device", bytes(com.bytesFromDevice), "num")
           + cell("Lines", html(linesText(com))) + cell("Last error", error, com.lastError.isEmpty() ? nullptr : "error")
           + QStringLiteral("</tr>\n");
}

QString listenerItem(const StatusSnapshot::Listener& listener)
{
    const QString what = listener.face == QLatin1String("rfc2217")
                             ? QStringLiteral("RFC 2217 for COM%1").arg(listener.com)
                             : QStringLiteral("Tarlink clients");
    const QString client = listener.client.isEmpty() ? QStringLiteral("no client")
                                                     : QStringLiteral("client %1").arg(html(listener.client));
    return QStringLiteral("<li>%1 on %2 port %3: %4</li>\n")
        .arg(what, html(listener.address))
        .arg(listener.port)
        .arg(client);
}

} // namespace

QByteArray StatusPage(const StatusSnapshot& snapshot)
{
    QString page = QStringLiteral(
                       "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<meta http-equiv=\"refresh\" content=\"%1\">\n"
                       "<title>tarlink serve</title><style>%2</style></head><body>\n")
                       .arg(kStatusRefreshSeconds)
                       .arg(QLatin1StringView(kStyle));
    const QString client = snapshot.tarlinkClient();
    page += QStringLiteral("<h1>tarlink serve</h1>\n<p class=\"meta\">Version %1 &middot; %2 &middot; started %3 &middot; "
                           "shown %4</p>\n<p class=\"meta\">Client: %5</p>\n")
                .arg(html(snapshot.version), snapshot.tls ? QStringLiteral("TLS") : QStringLiteral("plain TCP"),
                     html(when(snapshot.startedAt)), html(when(snapshot.takenAt)),
                     client.isEmpty() ? QStringLiteral("none connected") : html(client));
    if (!snapshot.clients.isEmpty()) {
        page += QStringLiteral("<h2>Clients</h2>\n<table><thead><tr><th>Client</th><th>Face</th><th>COM ports held</th>"
                               "<th>Connected since</th></tr></thead><tbody>\n");
        for (const StatusSnapshot::Client& each : snapshot.clients) {
            QStringList coms;
            for (int com : each.coms)
                coms.append(QStringLiteral("COM%1").arg(com));
            page += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>\n")
                        .arg(html(each.address), html(each.face),
                             coms.isEmpty() ? QStringLiteral("none") : html(coms.join(QStringLiteral(", "))),
                             each.since.isValid() ? html(when(each.since)) : QStringLiteral("-"));
        }
        page += QStringLiteral("</tbody></table>\n");
    }
    page += QStringLiteral("<h2>Ports</h2>\n");
    if (snapshot.coms.isEmpty()) {
        page += QStringLiteral("<p>No COM port is mapped and no client has used one yet.</p>\n");
    } else {
        page += QStringLiteral("<table><thead><tr><th>COM</th><th>Device</th><th>State</th><th>Held by</th>"
                               "<th>Settings</th><th>To device</th><th>From device</th><th>Lines</th>"
                               "<th>Last error</th></tr></thead><tbody>\n");
        for (const StatusSnapshot::Com& com : snapshot.coms)
            page += comRow(com);
        page += QStringLiteral("</tbody></table>\n");
    }
    page += QStringLiteral("<h2>Listeners</h2>\n<ul>\n");
    for (const StatusSnapshot::Listener& listener : snapshot.listeners)
        page += listenerItem(listener);
    page += QStringLiteral("</ul>\n<p class=\"meta\">Also as <a href=\"/metrics\">Prometheus metrics</a> and "
                           "<a href=\"/status.json\">JSON</a>. This page reloads every %1 seconds.</p>\n</body></html>\n")
                .arg(kStatusRefreshSeconds);
    return page.toUtf8();
}

} // namespace corvanet
