/*
 * Renders a status snapshot as one self-contained HTML page. The page has an inline style sheet, a
 * header with version, transport and uptime, then tables of clients and COM ports, then a list of
 * listeners. Small helpers in the anonymous namespace each turn one value into text for the page:
 * grouped counts, rates, UTC times, durations and breakable paths. cell and the row builders wrap
 * that text in labelled table cells, and StatusPage joins the sections in a fixed order. Strings
 * taken from the snapshot go through html before they are placed; labels and CSS classes are
 * literals from this file.
 */
#include "status/StatusPage.h"

#include "status/StatusSnapshot.h"

#include <QString>
#include <QStringList>

#include <cmath>

namespace corvanet {

namespace {

// Dark text on light ground (contrast above 7:1); a table becomes one card per row below 700 px,
// each cell labelled by its column. Dates and path parts (.nw) never break inside, so a phone
// does not cut "2026-12-14" or "usb-FTDI-if00-port0" at a hyphen; a path breaks before a slash.
constexpr char kStyle[] = R"(
body{font-family:system-ui,sans-serif;margin:0;padding:1rem;background:#fff;color:#1a1a1a;line-height:1.4}
h1{font-size:1.4rem;margin:0 0 .25rem}h2{font-size:1.1rem;margin:1.5rem 0 .5rem}
p.meta{margin:0;color:#404040}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;padding:.4rem .6rem;border-bottom:1px solid #c8c8c8;vertical-align:top}
th{background:#eef0f3}
td.num{text-align:right;font-variant-numeric:tabular-nums}
.nw{white-space:nowrap}
.open{color:#0b5d1e;font-weight:600}.closed{color:#404040}.missing{color:#9b1c1c;font-weight:600}
.error{color:#9b1c1c}.past{color:#404040}
.line{white-space:nowrap;margin-right:.6rem}.line.on{color:#0b5d1e;font-weight:600}.line.off{color:#404040}
.vh{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
@media (max-width:700px){
 table,thead,tbody,tr,th,td{display:block}thead{display:none}
 tr{border:1px solid #c8c8c8;border-radius:6px;margin:0 0 .75rem;padding:.25rem .5rem}
 td{border:0;padding:.2rem 0}td.num{text-align:left}
 td::before{content:attr(data-label) ": ";font-weight:600}
}
)";

// Digits grouped in threes by a narrow no-break space, as "1 234 567".
constexpr char16_t kGroupSeparator = u'\u202F';

QString html(const QString& text)
{
    // Replaces &, <, > and double quotes with HTML entities; host names, versions, device paths,
    // peers and error text all pass through here before they reach the page.
    return text.toHtmlEscaped();
}

QString grouped(quint64 count)
{
    QString digits = QString::number(count);
    // Inserts from the right in steps of three, so an insertion never shifts a position still to
    // come. For 1234567 a separator goes in at 4 ("1234 567"), then at 1 ("1 234 567"). For 123
    // the loop starts at 0 and inserts nothing.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QChar(kGroupSeparator));
    return digits;
}

QString bytes(quint64 count)
{
    // The no-break space keeps the unit on the same line as its number.
    return grouped(count) + QStringLiteral("\u00A0B");
}

QString perSecond(double rate)
{
    // Below 10 the rate keeps one decimal (3.46 gives "3.5"). From 10 up it is rounded to a whole
    // number and grouped (12345.6 gives "12 346").
    const QString figure = rate < 10 ? QString::number(rate, 'f', 1) : grouped(quint64(std::llround(rate)));
    return figure + QStringLiteral("\u00A0B/s");
}

// A date and time that stays on one line.
QString when(const QDateTime& time)
{
    // Converted to UTC first, so the text does not depend on the server's time zone. The nw span
    // keeps the date from breaking at its hyphens.
    return QStringLiteral("<span class=\"nw\">%1</span>")
        .arg(html(time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"))));
}

// A span of time in its two largest units: "45 s", "12 min", "3 h 12 min", "2 d 3 h".
QString duration(qint64 seconds)
{
    // A negative span, such as a start time later than the snapshot time, shows as "0 s".
    seconds = qMax<qint64>(seconds, 0);
    // Hours and minutes are remainders below the next unit. 11520 s gives days 0, hours 3, minutes
    // 12, so "3 h 12 min"; 97200 s gives "1 d 3 h". Seconds are shown only for a span under a
    // minute, where seconds still holds the whole span.
    const qint64 days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60;
    if (days > 0)
        return QStringLiteral("%1\u00A0d %2\u00A0h").arg(days).arg(hours);
    if (hours > 0)
        return QStringLiteral("%1\u00A0h %2\u00A0min").arg(hours).arg(minutes);
    if (minutes > 0)
        return QStringLiteral("%1\u00A0min").arg(minutes);
    return QStringLiteral("%1\u00A0s").arg(seconds);
}

// A path that breaks, when it must, only before a slash: each part stays whole.
QString path(const QString& text)
{
    QStringList parts;
    qsizetype start = 0;
    while (start < text.size()) {
        // The search starts one past start, so each part keeps its own leading slash.
        // "/dev/serial/by-id/usb-x" becomes "/dev", "/serial", "/by-id" and "/usb-x". A text
        // without a slash is one part, and an empty text gives an empty result.
        qsizetype next = text.indexOf(u'/', start + 1);
        if (next < 0)
            next = text.size();
        parts.append(QStringLiteral("<span class=\"nw\">%1</span>").arg(html(text.mid(start, next - start))));
        start = next;
    }
    // <wbr> between the nowrap parts is the only place the browser may break, so a long path wraps
    // just before a slash.
    return parts.join(QStringLiteral("<wbr>"));
}

QString handshakingText(int mode)
{
    // Turns the numeric handshaking mode into a label; a number outside 0 to 3 is shown as it is,
    // as "mode 7".
    switch (mode) {
    case 0:
        return QStringLiteral("none");
    case 1:
        return QStringLiteral("XON/XOFF");
    case 2:
        return QStringLiteral("RTS/CTS");
    case 3:
        return QStringLiteral("RTS/CTS and XON/XOFF");
    default:
        return QStringLiteral("mode %1").arg(mode);
    }
}

QString cell(const char* label, const QString& content, const char* cssClass = nullptr)
{
    // label and cssClass are inserted unescaped, so callers pass literals; content must already be
    // HTML. The data-label attribute is what the narrow-screen style prints before each cell's
    // value.
    const QString classAttribute = cssClass ? QStringLiteral(" class=\"%1\"").arg(QLatin1StringView(cssClass)) : QString();
    return QStringLiteral("<td data-label=\"%1\"%2>%3</td>").arg(QLatin1StringView(label), classAttribute, content);
}

QString holderText(const StatusSnapshot::Com& com)
{
    // Without a known peer, only the face name is shown.
    if (com.client.isNull())
        return html(com.heldBy);
    // For a shared COM the first holder is named and the rest are counted: holders 3 adds " and 2
    // more (shared)".
    const QString others = com.holders > 1 ? QStringLiteral(" and %1 more (shared)").arg(com.holders - 1) : QString();
    return QStringLiteral("<span class=\"nw\">%1</span> (%2)%3").arg(html(com.client.text()), html(com.heldBy), others);
}

QString stateCell(const StatusSnapshot::Com& com)
{
    // The checks run in order of precedence. An open port is "open" whatever its other flags. A
    // held port waiting for its device comes before an unmapped or absent device. "closed" is left
    // for a mapped port that nobody holds and whose device file exists.
    if (com.open)
        return cell("State", QStringLiteral("open"), "open");
    if (com.waitingForDevice)
        return cell("State", QStringLiteral("held by %1, waiting for the device").arg(holderText(com)), "missing");
    if (com.device.isEmpty())
        return cell("State", QStringLiteral("not served"), "missing");
    if (!com.deviceExists)
        return cell("State", QStringLiteral("device missing"), "missing");
    return cell("State", QStringLiteral("closed"), "closed");
}

// Each line as a lit or an unlit dot with its name; the words "on" and "off" are there for a
// screen reader.
QString linesHtml(const StatusSnapshot::Com& com)
{
    // A closed port has no lines to show.
    if (!com.open)
        return QStringLiteral("-");
    QStringList out;
    const auto add = [&out](const char* name, bool on) {
        // %1 appears twice and is filled by the same argument: once as the CSS class and once as
        // the visually hidden word. The colour and the screen reader therefore report the same
        // state, while the dot itself is hidden from screen readers.
        out += QStringLiteral("<span class=\"line %1\"><span aria-hidden=\"true\">%2</span> %3<span class=\"vh\"> %1</span></span>")
                   .arg(on ? QStringLiteral("on") : QStringLiteral("off"), on ? QStringLiteral("\u25CF") : QStringLiteral("\u25CB"),
                        QLatin1StringView(name));
    };
    // The input lines are listed only when they could be read; DTR and RTS, as the port holds
    // them, are listed in either case.
    if (com.lines.known) {
        add("CTS", com.lines.cts);
        add("DSR", com.lines.dsr);
        add("RI", com.lines.ri);
        add("CD", com.lines.cd);
    }
    add("DTR", com.lines.dtr);
    add("RTS", com.lines.rts);
    if (!com.lines.known)
        out += QStringLiteral("<small>(inputs not readable)</small>");
    return out.join(u' ');
}

QString bytesCell(const char* label, quint64 count, const std::optional<double>& rate)
{
    QString content = bytes(count);
    // With no rate known, only the total is shown.
    if (rate)
        content += QStringLiteral("<br><small>%1</small>").arg(perSecond(*rate));
    return cell(label, content, "num");
}

QString comRow(const StatusSnapshot::Com& com)
{
    // The settings and the handshaking label are joined first and then escaped together.
    const QString settings = com.open ? html(QStringLiteral("%1; handshaking %2").arg(com.settings, handshakingText(com.handshaking)))
                                      : QStringLiteral("-");
    // An error of the past on a port that is well now is history, not an alarm.
    const QString error = com.lastError.isEmpty()
                              ? QStringLiteral("-")
                              : QStringLiteral("%1<br><small>%2</small>").arg(html(com.lastError), when(com.lastErrorAt));
    // healthy() picks the colour of a past error: an open port, or a free port whose device
    // exists, gets "past". A waiting, unmapped or missing one gets "error". No error means no
    // class.
    const char* errorClass = com.lastError.isEmpty() ? nullptr : com.healthy() ? "past" : "error";
    return QStringLiteral("<tr>") + cell("COM", QStringLiteral("COM%1").arg(com.number))
           + cell("Device", com.device.isEmpty() ? QStringLiteral("-") : path(com.device)) + stateCell(com)
           + cell("Held by", com.held() ? holderText(com) : QStringLiteral("-")) + cell("Settings", settings)
           + bytesCell("To device", com.bytesToDevice, com.toDevicePerSecond)
           + bytesCell("From device", com.bytesFromDevice, com.fromDevicePerSecond) + cell("Lines", linesHtml(com))
           + cell("Last error", error, errorClass) + QStringLiteral("</tr>\n");
}

QString clientRow(const StatusSnapshot::Client& client, const QDateTime& now)
{
    QStringList coms;
    for (int com : client.coms)
        coms.append(QStringLiteral("COM%1").arg(com));
    // The duration runs to the snapshot's takenAt rather than the current clock, so it agrees with
    // the "shown" time in the header.
    const QString since = client.since.isValid()
                              ? QStringLiteral("%1 <small>(for %2)</small>").arg(when(client.since), duration(client.since.secsTo(now)))
                              : QStringLiteral("-");
    // Any face other than "rfc2217" is labelled tarlink.
    return QStringLiteral("<tr>")
           + cell("Client", QStringLiteral("<span class=\"nw\">%1</span>").arg(html(client.peer.text())))
           + cell("Face", client.face == QLatin1String("rfc2217") ? QStringLiteral("RFC 2217") : QStringLiteral("tarlink"))
           + cell("COM ports held", coms.isEmpty() ? QStringLiteral("none") : coms.join(QStringLiteral(", ")))
           + cell("Connected since", since) + QStringLiteral("</tr>\n");
}

QString listenerItem(const StatusSnapshot& snapshot, const StatusSnapshot::Listener& listener)
{
    const bool rfc2217 = listener.face == QLatin1String("rfc2217");
    const QString what = rfc2217 ? QStringLiteral("RFC 2217 for COM%1").arg(listener.com) : QStringLiteral("Tarlink clients");
    const QString where = listener.address == QLatin1String("::") ? QStringLiteral("all addresses") : html(listener.address);
    QStringList served;
    for (const StatusSnapshot::Client& client : snapshot.clients) {
        // A client is counted for this listener only when both its face and the TCP port it
        // connected to match.
        if (client.face == listener.face && client.listenerPort == listener.port)
            served.append(html(client.peer.text()));
    }
    // An RFC 2217 listener names its first client's peer; a tarlink listener only gives a count,
    // singular for one.
    const QString clients = served.isEmpty()         ? QStringLiteral("no client")
                            : rfc2217                ? QStringLiteral("client %1").arg(served.first())
                            : served.size() == 1     ? QStringLiteral("1 client")
                                                     : QStringLiteral("%1 clients").arg(served.size());
    const QString deaf = listener.listening ? QString()
                                            : QStringLiteral(" <span class=\"missing\">not listening: it cannot listen again "
                                                             "(see the log), and tries every second</span>");
    // Each arg call fills the lowest remaining placeholders: what and where take %1 and %2, the
    // port %3, then clients and deaf take %4 and %5.
    return QStringLiteral("<li>%1 on %2 port %3: %4%5</li>\n").arg(what, where).arg(listener.port).arg(clients, deaf);
}

} // namespace

QByteArray StatusPage(const StatusSnapshot& snapshot)
{
    // The host name is escaped once here; title then serves both the title element and the
    // heading.
    const QString title = QStringLiteral("tarlink serve on %1").arg(html(snapshot.hostName));
    // The page needs no script to stay current: the meta refresh reloads it every
    // kStatusRefreshSeconds. The viewport tag lets the 700 px media query take effect on phones.
    QString page = QStringLiteral(
                       "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<meta http-equiv=\"refresh\" content=\"%1\">\n"
                       "<title>%2</title><style>%3</style></head><body>\n")
                       .arg(kStatusRefreshSeconds)
                       .arg(title, QLatin1StringView(kStyle));
    page += QStringLiteral("<h1>%1</h1>\n<p class=\"meta\">Version %2 &middot; %3 &middot; up %4, since %5 &middot; "
                           "shown %6</p>\n")
                .arg(title, html(snapshot.version), snapshot.tls ? QStringLiteral("TLS") : QStringLiteral("plain TCP"),
                     duration(snapshot.uptimeSeconds()), when(snapshot.startedAt), when(snapshot.takenAt));

    page += QStringLiteral("<h2>Clients</h2>\n");
    // An empty section gets a sentence instead of an empty table.
    if (snapshot.clients.isEmpty()) {
        page += QStringLiteral("<p>No client is connected.</p>\n");
    } else {
        page += QStringLiteral("<table><thead><tr><th>Client</th><th>Face</th><th>COM ports held</th>"
                               "<th>Connected since</th></tr></thead><tbody>\n");
        for (const StatusSnapshot::Client& client : snapshot.clients)
            page += clientRow(client, snapshot.takenAt);
        page += QStringLiteral("</tbody></table>\n");
    }
    page += QStringLiteral("<h2>Ports</h2>\n");
    if (snapshot.coms.isEmpty()) {
        page += QStringLiteral("<p>No COM port is mapped and no client has used one yet.</p>\n");
    } else {
        page += QStringLiteral("<table><thead><tr><th>COM</th><th>Device</th><th>State</th><th>Held by</th>"
                               "<th>Settings</th><th>To device</th><th>From device</th><th>Lines</th>"
                               "<th>Last error</th></tr></thead><tbody>\n");
        // Rows follow snapshot.coms, which the snapshot fills in ascending COM number.
        for (const StatusSnapshot::Com& com : snapshot.coms)
            page += comRow(com);
        page += QStringLiteral("</tbody></table>\n");
    }
    page += QStringLiteral("<h2>Listeners</h2>\n<ul>\n");
    // Listeners follow snapshot order, in which the tarlink listener is added first.
    for (const StatusSnapshot::Listener& listener : snapshot.listeners)
        page += listenerItem(snapshot, listener);
    page += QStringLiteral("</ul>\n<p class=\"meta\">Also as <a href=\"/metrics\">Prometheus metrics</a> and "
                           "<a href=\"/status.json\">JSON</a>. This page reloads every %1 seconds.</p>\n</body></html>\n")
                .arg(kStatusRefreshSeconds);
    // Encoded as UTF-8 to match the charset declared in the page's meta tag.
    return page.toUtf8();
}

} // namespace corvanet
