/*
 * Lets all RemoteSerialPorts of one server and transport share a single ClientSession. A static
 * table of weak pointers finds that connection, so it lives only while some port holds it. Session
 * signals reach a port through its index via portAt. A refusal and the notice that explains it are
 * matched to the oldest waiting request, which is completed when the server's port listing
 * arrives. Transmits sit in a FIFO with cumulative end offsets, so each port hears bytesWritten
 * only once the socket has drained past its bytes.
 */
#include "remote/RemoteConnection.h"

#include "corvanet/RemoteSerialPort.h"

#include <QMap>

#include <memory>

namespace corvanet {

namespace {

// The connections open now, by server: the ports keep them; a connection goes with its last port.
QMap<QString, std::weak_ptr<RemoteConnection>>& connections()
{
    // Weak pointers never keep a connection alive; the next to() for the same key replaces an
    // entry that has expired.
    static QMap<QString, std::weak_ptr<RemoteConnection>> table;
    return table;
}

QString keyOf(const ServerAddress& address, const TransportOptions& transport)
{
    // The two-argument arg() fills two placeholders at once. Host "box" on port 5000 without TLS
    // gives "tcp|box|5000|" followed by the CA and certificate file paths.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(transport.tls ? QStringLiteral("tls") : QStringLiteral("tcp"), address.host)
        .arg(address.port)
        .arg(transport.caFile, transport.certificateFile);
}

constexpr int kCloseTimeoutMs = 2000;

} // namespace

std::shared_ptr<RemoteConnection> RemoteConnection::to(const ServerAddress& address, const TransportOptions& transport,
                                                       int timeoutMs, QString* error)
{
    const QString key = keyOf(address, transport);
    // A connection that still lives but has lost its session is not reused. A new one is made, and
    // insert() overwrites the table entry.
    if (std::shared_ptr<RemoteConnection> open = connections().value(key).lock(); open && open->isConnected())
        return open;
    // Plain new is needed because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<RemoteConnection> made(new RemoteConnection(key, transport));
    // On failure the new object dies here without entering the table. Its destructor leaves any
    // existing entry for the key alone unless that entry has expired.
    if (!made->m_session.connectTo(address, timeoutMs, error))
        return nullptr;
    connections().insert(key, made);
    return made;
}

RemoteConnection::RemoteConnection(const QString& key, const TransportOptions& transport)
    : m_key(key)
    , m_session(transport)
{
    // Each row starts as the default setup with COM number k+1, because sendRows always sends all
    // rows, including those of unused indexes.
    for (size_t k = 0; k < m_rows.size(); ++k)
        m_rows[k] = {"9600,N,8,1", "0", std::to_string(k + 1)};
    // Data or line reports for an index with no attached port are dropped; a QPointer slot also
    // reads null once its port is destroyed.
    connect(&m_session, &ClientSession::dataReceived, this, [this](int index, const QByteArray& data) {
        if (RemoteSerialPort* port = portAt(index))
            port->received(data);
    });
    connect(&m_session, &ClientSession::linesReported, this, [this](int index, const RemoteLines& lines) {
        if (RemoteSerialPort* port = portAt(index))
            port->linesReported(lines.cd, lines.cts, lines.dsr, lines.ri);
    });
    connect(&m_session, &ClientSession::noticeReceived, this, &RemoteConnection::onNotice);
    connect(&m_session, &ClientSession::refused, this, &RemoteConnection::onRefused);
    connect(&m_session, &ClientSession::portsListed, this, &RemoteConnection::onListed);
    connect(&m_session, &ClientSession::bytesSent, this, &RemoteConnection::onBytesSent);
    connect(&m_session, &ClientSession::disconnected, this, &RemoteConnection::onDisconnected);
}

RemoteConnection::~RemoteConnection()
{
    // By now this object's own weak entry has expired. A newer, live connection stored under the
    // same key keeps its entry.
    if (connections().value(m_key).expired())
        connections().remove(m_key);
    // Cuts the session's signals to this object first, so flushAndClose cannot call back into it
    // mid-destruction.
    m_session.disconnect(this);
    if (m_session.isConnected())
        m_session.flushAndClose(kCloseTimeoutMs);
}

RemoteSerialPort* RemoteConnection::portAt(int index) const
{
    return index >= 0 && index < int(m_ports.size()) ? m_ports[size_t(index)].data() : nullptr;
}

int RemoteConnection::attach(RemoteSerialPort& port)
{
    // Takes the first free slot. A slot whose port was destroyed reads null through QPointer and
    // is reused as well.
    for (size_t k = 0; k < m_ports.size(); ++k) {
        if (!m_ports[k]) {
            m_ports[k] = &port;
            return int(k);
        }
    }
    return -1;
}

void RemoteConnection::detach(int index)
{
    if (index < 0 || index >= int(m_ports.size()))
        return;
    m_ports[size_t(index)] = nullptr;
    // Resets the row as the constructor does, so the next sendRows no longer carries the departed
    // port's settings.
    m_rows[size_t(index)] = {"9600,N,8,1", "0", std::to_string(index + 1)};
    // Waiting entries stay queued because each one still pairs with a listing answer to come; only
    // their callbacks are dropped.
    for (Waiting& waiting : m_waiting) {
        if (waiting.index == index)
            waiting.done = nullptr; // nobody waits for it any more
    }
    // Drops this index's transmits, so no later bytesWritten reaches a port that takes the index
    // next.
    std::erase_if(m_inFlight, [index](const InFlight& each) { return each.index == index; });
}

void RemoteConnection::setRow(int index, const protocol::PortSerialFields& row)
{
    // There is no bounds check; the index must come from attach.
    m_rows[size_t(index)] = row;
}

bool RemoteConnection::sendRows()
{
    return m_session.setUpPorts(m_rows);
}

void RemoteConnection::expectOutcome(int index, std::function<void(const Outcome&)> done)
{
    // Clears notices that came before this request, so they cannot explain a refusal of it.
    m_waiting.push_back({index, std::move(done), {}});
    m_lastNotice = {};
    m_lastNoticeText.clear();
    m_session.requestPortList();
}

void RemoteConnection::queued(int index, qint64 payload, qint64 wireBytes)
{
    // endsAt is the running total of wire bytes. Transmits of 10 and 20 wire bytes get endsAt 10
    // and 30.
    m_queuedBytes += wireBytes;
    m_inFlight.push_back({index, payload, m_queuedBytes});
}

qint64 RemoteConnection::pendingBytes(int index) const
{
    qint64 bytes = 0;
    for (const InFlight& each : m_inFlight) {
        if (each.index == index)
            bytes += each.payload;
    }
    return bytes;
}

void RemoteConnection::onBytesSent()
{
    // Sent equals total queued minus what the socket still holds. With 30 queued and 5 left, sent
    // is 25: the transmit ending at 10 completes and the one ending at 30 waits.
    const qint64 sent = m_queuedBytes - m_session.bytesToWrite();
    while (!m_inFlight.empty() && m_inFlight.front().endsAt <= sent) {
        const InFlight done = m_inFlight.front();
        m_inFlight.pop_front();
        if (RemoteSerialPort* port = portAt(done.index))
            port->written(done.payload); // may close ports: the list is read afresh each turn
    }
}

void RemoteConnection::onNotice(const QString& text)
{
    const protocol::Notice notice = protocol::ReadNotice(text.toStdString());
    switch (notice.kind) {
    case protocol::NoticeKind::Held:
    case protocol::NoticeKind::Refused:
        // It explains a refusal: a held COM's just after the refusal, any other just before it.
        if (!m_waiting.empty() && m_waiting.front().outcome.refused && m_waiting.front().outcome.text.isEmpty()) {
            m_waiting.front().outcome.why = notice.kind;
            m_waiting.front().outcome.text = text;
            return;
        }
        m_lastNotice = notice;
        m_lastNoticeText = text;
        return;
    case protocol::NoticeKind::DeviceLost:
    case protocol::NoticeKind::TakenOver:
    case protocol::NoticeKind::DroppedFromShare:
        if (RemoteSerialPort* port = notice.port ? portAt(*notice.port) : nullptr)
            port->lost(text);
        return;
    case protocol::NoticeKind::SettingsChanged:
        if (RemoteSerialPort* port = notice.port ? portAt(*notice.port) : nullptr)
            port->settingsChangedByOther(text.mid(text.lastIndexOf(QStringLiteral(": ")) + 2));
        return;
    case protocol::NoticeKind::Replaced:
    case protocol::NoticeKind::Stopping:
    case protocol::NoticeKind::Full:
        // Notices about the whole server reach every attached port.
        for (const QPointer<RemoteSerialPort>& port : m_ports) {
            if (port)
                port->lost(text);
        }
        return;
    default:
        return;
    }
}

void RemoteConnection::onRefused()
{
    if (m_waiting.empty())
        return; // a refusal of a transmit to a closed port: no request waits for it
    Outcome& outcome = m_waiting.front().outcome;
    // A later refusal before the same listing does not replace the first one's reason.
    if (outcome.refused && !outcome.text.isEmpty())
        return; // the first refusal and its reason stand
    outcome.refused = true;
    // Takes the notice that came just before. A Held notice arriving after the refusal is filled
    // in by onNotice instead.
    outcome.why = m_lastNotice.kind;
    outcome.text = m_lastNoticeText;
    m_lastNotice = {};
    m_lastNoticeText.clear();
}

void RemoteConnection::onListed()
{
    if (m_waiting.empty())
        return;
    Waiting finished = std::move(m_waiting.front());
    m_waiting.pop_front();
    m_lastNotice = {};
    m_lastNoticeText.clear();
    // The callback runs only while a port is still attached at that index.
    if (finished.done && portAt(finished.index))
        finished.done(finished.outcome);
}

void RemoteConnection::onDisconnected(const QString& reason)
{
    const QString why = reason.isEmpty() ? QStringLiteral("the connection to the server was lost")
                                         : QStringLiteral("the connection to the server was lost: %1").arg(reason);
    // Waiting callbacks are dropped without being called; ports learn of the loss only through
    // lost().
    m_waiting.clear();
    m_inFlight.clear();
    // Iterates a copy, because lost() may close ports, and closing detaches them from m_ports.
    const auto ports = m_ports;
    for (const QPointer<RemoteSerialPort>& port : ports) {
        if (port)
            port->lost(why);
    }
}

} // namespace corvanet
