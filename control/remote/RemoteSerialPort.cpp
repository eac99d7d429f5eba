/*
 * A QIODevice that mimics a QSerialPort for a COM port on a remote server. tarlink/tarlinks names
 * go through a RemoteConnection shared with other ports of that server, each port holding one
 * index. rfc2217 names get an Rfc2217Client of their own. open() parses the name and connects; for
 * tarlink it sends the setup rows and open requests, then blocks in a local event loop until the
 * listing answer, a refusal, a disconnect or the timeout. Setters store into SerialSettings and
 * send at once while open; while closed, the settings are sent at the next open. Received bytes
 * are buffered in State and handed out by readData.
 */
#include "corvanet/RemoteSerialPort.h"

#include "platform/SerialSettings.h"
#include "protocol/Catalogue.h"
#include "remote/RemoteConnection.h"
#include "remote/Rfc2217Client.h"
#include "rfc2217/ComPortLine.h"
#include "telnet/ComPortOption.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace corvanet {

namespace {

// Used unless setOpenTimeout is called; it bounds both the connect and the wait for the server's
// answer.
constexpr int kDefaultOpenTimeoutMs = 5000;

// What a port name says: the server, its protocol and transport and, for ours, the COM number.
struct PortUrl {
    ServerAddress address;
    bool rfc2217 = false;
    bool tls = false;
    int com = 0;
};

std::optional<PortUrl> parsePortName(const QString& name, QString* error)
{
    const QUrl url(name, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    PortUrl parsed;
    parsed.rfc2217 = scheme == QLatin1String("rfc2217");
    parsed.tls = scheme == QLatin1String("tarlinks");
    const bool ours = scheme == QLatin1String("tarlink") || parsed.tls;
    // rfc2217 needs an explicit port; tarlink may omit it, leaving address.port as ServerAddress
    // sets it.
    if (!url.isValid() || !(ours || parsed.rfc2217) || url.host().isEmpty() || (parsed.rfc2217 && url.port() <= 0)) {
        *error = QStringLiteral("\"%1\" is not tarlink://HOST[:PORT]/COMn, tarlinks://HOST[:PORT]/COMn or "
                                "rfc2217://HOST:PORT").arg(name);
        return std::nullopt;
    }
    parsed.address.host = url.host();
    // portGiven marks a port written in the name, which ResolveLocalName keeps over an advertised
    // one.
    if (url.port() > 0) {
        parsed.address.port = quint16(url.port());
        parsed.address.portGiven = true;
    }
    if (parsed.rfc2217)
        return parsed;
    const QString path = url.path().mid(1);
    bool ok = false;
    const int com = path.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) ? path.mid(3).toInt(&ok) : 0;
    if (!ok || com < 1 || com > 16) {
        *error = QStringLiteral("\"%1\" names no COM port from COM1 to COM16").arg(name);
        return std::nullopt;
    }
    parsed.com = com;
    return parsed;
}

std::string byteValue(std::uint8_t value)
{
    // One raw byte as the value of an RFC 2217 request.
    return std::string(1, char(value));
}

} // namespace

struct RemoteSerialPort::State {
    QString name;
    TransportOptions transport;
    int openTimeoutMs = kDefaultOpenTimeoutMs;
    SerialSettings settings;
    bool dtr = true; // a port opens with DTR raised, as a tty does
    bool rts = false;
    bool cd = false, cts = false, dsr = false, ri = false;
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    std::shared_ptr<RemoteConnection> connection; // our protocol
    std::unique_ptr<Rfc2217Client> rfc2217;       // or RFC 2217
    qint64 rfc2217Unwritten = 0;                  // written to it, not yet gone out
    bool breakOn = false;
    // -1 while not attached to a connection.
    int index = -1;
    int com = 0;
    // Holds incoming bytes until readData takes them, since the device opens Unbuffered.
    QByteArray received;
};

RemoteSerialPort::RemoteSerialPort(QObject* parent)
    : QIODevice(parent)
    , d(std::make_unique<State>())
{
}

RemoteSerialPort::RemoteSerialPort(const QString& name, QObject* parent)
    : RemoteSerialPort(parent)
{
    d->name = name;
}

RemoteSerialPort::~RemoteSerialPort()
{
    // Closing detaches the port and releases its share of the connection.
    if (isOpen())
        close();
}

void RemoteSerialPort::setPortName(const QString& name)
{
    d->name = name;
}

QString RemoteSerialPort::portName() const
{
    return d->name;
}

void RemoteSerialPort::setTransport(const TransportOptions& transport)
{
    d->transport = transport;
}

void RemoteSerialPort::setOpenTimeout(int msecs)
{
    d->openTimeoutMs = msecs;
}

int RemoteSerialPort::openTimeout() const
{
    return d->openTimeoutMs;
}

void RemoteSerialPort::setError(QSerialPort::SerialPortError error, const QString& text)
{
    d->error = error;
    setErrorString(text);
    emit errorOccurred(error);
}

QSerialPort::SerialPortError RemoteSerialPort::error() const
{
    return d->error;
}

void RemoteSerialPort::clearError()
{
    d->error = QSerialPort::NoError;
    emit errorOccurred(QSerialPort::NoError);
}

bool RemoteSerialPort::open(OpenMode mode)
{
    if (isOpen()) {
        setError(QSerialPort::OpenError, QStringLiteral("%1 is open already").arg(d->name));
        return false;
    }
    QString why;
    const std::optional<PortUrl> url = parsePortName(d->name, &why);
    if (!url) {
        setError(QSerialPort::DeviceNotFoundError, why);
        return false;
    }
    if (url->rfc2217)
        return openRfc2217(url->address.host, url->address.port, mode);
    TransportOptions transport = d->transport;
    transport.tls = url->tls;
    // May return a connection already shared with other ports of the same server and transport.
    std::shared_ptr<RemoteConnection> connection = RemoteConnection::to(url->address, transport, d->openTimeoutMs, &why);
    if (!connection) {
        setError(QSerialPort::DeviceNotFoundError, why);
        return false;
    }
    // If attach fails, `connection` goes out of scope, which closes a connection made only for
    // this call.
    const int index = connection->attach(*this);
    if (index < 0) {
        setError(QSerialPort::ResourceError, QStringLiteral("the connection to %1 carries 16 ports already").arg(url->address.host));
        return false;
    }
    // The row holds the settings string, the handshaking number and the COM number.
    connection->setRow(index, {d->settings.toString().toStdString(), std::to_string(SerialSettings::handshakingOf(d->settings.flow())),
                               std::to_string(url->com)});
    ClientSession& session = connection->session();
    // Sends rows, open, receiving and line reports first; expectOutcome's listing request goes
    // last, so any refusal of these requests arrives before the listing answer.
    connection->sendRows();
    session.openPort(index);
    session.setReceiving(index, true);
    session.setLineReports(index, true);

    // Waits for the outcome: the listing's answer, a refusal before it, or the connection's end.
    std::optional<RemoteConnection::Outcome> outcome;
    // A disconnect also quits the loop. onDisconnected drops the waiting callback, so `outcome`
    // stays empty and the failure is reported as a timeout.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&session, &ClientSession::disconnected, &loop, &QEventLoop::quit);
    connection->expectOutcome(index, [&](const RemoteConnection::Outcome& result) {
        outcome = result;
        loop.quit();
    });
    timer.start(d->openTimeoutMs);
    // Skips the loop if the callback has already run.
    if (!outcome)
        loop.exec();
    disconnect(&session, nullptr, &loop, nullptr);

    const QString where = QStringLiteral("COM%1 of %2").arg(url->com).arg(url->address.host);
    if (!outcome || outcome->refused) {
        // detach clears this request's callback, so a listing answer that arrives after a timeout
        // cannot reach the destroyed `outcome` and `loop`.
        connection->detach(index);
        if (!outcome) {
            setError(QSerialPort::TimeoutError, QStringLiteral("%1 did not answer within %2 ms").arg(where).arg(d->openTimeoutMs));
        } else if (outcome->why == protocol::NoticeKind::Held) {
            setError(QSerialPort::PermissionError, outcome->text);
        } else {
            setError(QSerialPort::DeviceNotFoundError, outcome->text.isEmpty()
                                                           ? QStringLiteral("the server cannot open %1").arg(where)
                                                           : outcome->text);
        }
        return false;
    }
    // Only a successful open keeps the shared_ptr.
    d->connection = std::move(connection);
    d->index = index;
    d->com = url->com;
    d->received.clear();
    d->error = QSerialPort::NoError;
    // Unbuffered makes QIODevice reads go straight to readData and the State buffer.
    QIODevice::open(mode | QIODevice::Unbuffered);
    return true;
}

bool RemoteSerialPort::openRfc2217(const QString& host, quint16 port, OpenMode mode)
{
    auto client = std::make_unique<Rfc2217Client>();
    QString why;
    if (!client->connectTo(host, port, d->openTimeoutMs, &why)) {
        setError(QSerialPort::DeviceNotFoundError, why);
        return false;
    }
    Rfc2217Client* raw = client.get();
    connect(raw, &Rfc2217Client::dataReceived, this, &RemoteSerialPort::received);
    connect(raw, &Rfc2217Client::saidOnClosing, this, &RemoteSerialPort::lost);
    connect(raw, &Rfc2217Client::disconnected, this, [this](const QString& reason) {
        lost(QStringLiteral("the connection to the server was lost: %1").arg(reason));
    });
    connect(raw, &Rfc2217Client::bytesWritten, this, [this] {
        // Reports only when the client's queue is empty, as one sum of everything written since:
        // writes of 10 and 20 give a single bytesWritten(30).
        if (d->rfc2217 && d->rfc2217->bytesToWrite() == 0 && d->rfc2217Unwritten > 0)
            written(std::exchange(d->rfc2217Unwritten, 0));
    });
    connect(raw, &Rfc2217Client::answered, this, [this](std::uint8_t command, const std::string& value) {
        // The modem-state answer is one byte of line bits.
        if (command == comport::NotifyModemState + comport::kServerOffset && value.size() == 1) {
            const auto state = std::uint8_t(value[0]);
            linesReported(state & comport::Cd, state & comport::Cts, state & comport::Dsr, state & comport::Ring);
        }
    });
    d->rfc2217 = std::move(client);
    d->received.clear();
    d->error = QSerialPort::NoError;
    QIODevice::open(mode | QIODevice::Unbuffered);
    // Comes after QIODevice::open because sendSettings sends nothing while closed.
    sendSettings();
    d->rfc2217->request(comport::NotifyModemState, {}); // the lines as they are now
    return true;
}

void RemoteSerialPort::close()
{
    if (!isOpen())
        return;
    // Closes QIODevice first, so received, written or lost calls made during teardown do nothing.
    QIODevice::close();
    if (d->rfc2217) {
        // Cuts the client's signals first, so its disconnect while closing does not reach this
        // port.
        d->rfc2217->disconnect(this);
        d->rfc2217->close(2000);
        d->rfc2217.reset();
        d->rfc2217Unwritten = 0;
    }
    if (d->connection) {
        ClientSession& session = d->connection->session();
        // Sends close requests only over a live session; detaching happens either way.
        if (session.isConnected()) {
            session.setReceiving(d->index, false);
            session.closePort(d->index);
        }
        d->connection->detach(d->index);
    }
    d->connection.reset(); // the last port of a server closes its connection
    d->index = -1;
    d->received.clear();
}

bool RemoteSerialPort::sendSettings()
{
    if (d->rfc2217 && isOpen()) {
        // Each field goes as its own RFC 2217 request; no reply is awaited.
        for (const auto& [command, value] : comport::LineRequests(d->settings))
            d->rfc2217->request(command, value);
        return true;
    }
    if (!isOpen() || !d->connection)
        return true; // taken at the next open
    RemoteConnection& connection = *d->connection;
    // The tarlink protocol sets all ports in one request, so this row is updated and then every
    // row is sent.
    connection.setRow(d->index, {d->settings.toString().toStdString(),
                                 std::to_string(SerialSettings::handshakingOf(d->settings.flow())), std::to_string(d->com)});
    if (!connection.sendRows()) {
        setError(QSerialPort::ResourceError, QStringLiteral("the connection to the server is closed"));
        return false;
    }
    const QPointer<RemoteSerialPort> self(this);
    // The answer comes after this setter has returned true, possibly after the port is gone, hence
    // the QPointer. A refusal surfaces later as an error through settingsRefused.
    connection.expectOutcome(d->index, [self](const RemoteConnection::Outcome& outcome) {
        if (self && outcome.refused)
            self->settingsRefused(outcome.text);
    });
    return true;
}

bool RemoteSerialPort::setBaudRate(qint32 baudRate, QSerialPort::Directions directions)
{
    // One speed serves both directions; anything else is refused before any change.
    if (baudRate <= 0 || directions != QSerialPort::AllDirections) {
        setError(QSerialPort::UnsupportedOperationError,
                 QStringLiteral("the speed must be one positive number for both directions"));
        return false;
    }
    d->settings.setSpeed(baudRate);
    // Emitted before sending, so it fires even when sendSettings then fails.
    emit baudRateChanged(baudRate, directions);
    return sendSettings();
}

qint32 RemoteSerialPort::baudRate(QSerialPort::Directions) const
{
    return d->settings.speed();
}

bool RemoteSerialPort::setDataBits(QSerialPort::DataBits dataBits)
{
    d->settings.setDataBits(SerialSettings::fromQt(dataBits));
    emit dataBitsChanged(dataBits);
    return sendSettings();
}

QSerialPort::DataBits RemoteSerialPort::dataBits() const
{
    // Data bits without a Qt equivalent read as Data8.
    return SerialSettings::toQtDataBits(d->settings.dataBits()).value_or(QSerialPort::Data8);
}

bool RemoteSerialPort::setParity(QSerialPort::Parity parity)
{
    d->settings.setParity(SerialSettings::fromQt(parity));
    emit parityChanged(parity);
    return sendSettings();
}

QSerialPort::Parity RemoteSerialPort::parity() const
{
    return SerialSettings::toQt(d->settings.parity());
}

bool RemoteSerialPort::setStopBits(QSerialPort::StopBits stopBits)
{
    d->settings.setStopBits(SerialSettings::fromQt(stopBits));
    emit stopBitsChanged(stopBits);
    return sendSettings();
}

QSerialPort::StopBits RemoteSerialPort::stopBits() const
{
    return SerialSettings::toQt(d->settings.stopBits());
}

bool RemoteSerialPort::setFlowControl(QSerialPort::FlowControl flowControl)
{
    d->settings.setFlow(SerialSettings::fromQt(flowControl));
    emit flowControlChanged(flowControl);
    return sendSettings();
}

QSerialPort::FlowControl RemoteSerialPort::flowControl() const
{
    return SerialSettings::toQt(d->settings.flow());
}

bool RemoteSerialPort::setDataTerminalReady(bool set)
{
    if (isOpen() && d->rfc2217) {
        // On RFC 2217 the value is recorded and success returned without waiting for a reply.
        d->rfc2217->request(comport::SetControl, byteValue(set ? comport::DtrOn : comport::DtrOff));
        if (std::exchange(d->dtr, set) != set)
            emit dataTerminalReadyChanged(set);
        return true;
    }
    if (!isOpen() || !d->connection) {
        setError(QSerialPort::NotOpenError, QStringLiteral("%1 is not open").arg(d->name));
        return false;
    }
    if (!d->connection->session().setDtr(d->index, set)) {
        setError(QSerialPort::ResourceError, QStringLiteral("the connection to the server is closed"));
        return false;
    }
    // std::exchange returns the old value, so the signal fires only on a real change.
    if (std::exchange(d->dtr, set) != set)
        emit dataTerminalReadyChanged(set);
    return true;
}

bool RemoteSerialPort::isDataTerminalReady()
{
    // The cached value; the server is not asked.
    return d->dtr;
}

bool RemoteSerialPort::setRequestToSend(bool set)
{
    if (isOpen() && d->rfc2217) {
        d->rfc2217->request(comport::SetControl, byteValue(set ? comport::RtsOn : comport::RtsOff));
        if (std::exchange(d->rts, set) != set)
            emit requestToSendChanged(set);
        return true;
    }
    if (!isOpen() || !d->connection) {
        setError(QSerialPort::NotOpenError, QStringLiteral("%1 is not open").arg(d->name));
        return false;
    }
    if (!d->connection->session().setRts(d->index, set)) {
        setError(QSerialPort::ResourceError, QStringLiteral("the connection to the server is closed"));
        return false;
    }
    if (std::exchange(d->rts, set) != set)
        emit requestToSendChanged(set);
    return true;
}

bool RemoteSerialPort::isRequestToSend()
{
    return d->rts;
}

QSerialPort::PinoutSignals RemoteSerialPort::pinoutSignals()
{
    QSerialPort::PinoutSignals lines = QSerialPort::NoSignal;
    // A closed port reports no lines. CD, CTS, DSR and RI are as last reported by the server.
    if (!isOpen())
        return lines;
    lines.setFlag(QSerialPort::DataTerminalReadySignal, d->dtr);
    lines.setFlag(QSerialPort::RequestToSendSignal, d->rts);
    lines.setFlag(QSerialPort::DataCarrierDetectSignal, d->cd);
    lines.setFlag(QSerialPort::ClearToSendSignal, d->cts);
    lines.setFlag(QSerialPort::DataSetReadySignal, d->dsr);
    lines.setFlag(QSerialPort::RingIndicatorSignal, d->ri);
    return lines;
}

bool RemoteSerialPort::flush()
{
    if (isOpen() && d->rfc2217)
        return d->rfc2217->bytesToWrite() > 0;
    if (!isOpen() || !d->connection)
        return false;
    // Flushes the shared socket, which pushes out the bytes of every port on this connection.
    return d->connection->session().socket().flush();
}

bool RemoteSerialPort::clear(QSerialPort::Directions directions)
{
    if (!isOpen()) {
        setError(QSerialPort::NotOpenError, QStringLiteral("%1 is not open").arg(d->name));
        return false;
    }
    // An input clear drops the local buffer on both paths.
    if (directions & QSerialPort::Input)
        d->received.clear();
    if (d->rfc2217) {
        // The server discards what its device holds on our behalf.
        const bool input = directions & QSerialPort::Input;
        const bool output = directions & QSerialPort::Output;
        // Input alone gives PurgeReceive, Output alone PurgeTransmit, and both together PurgeBoth.
        d->rfc2217->request(comport::PurgeData,
                            byteValue(input && output ? comport::PurgeBoth : input ? comport::PurgeReceive : comport::PurgeTransmit));
        return true;
    }
    // Bytes the connection took are on their way to the device: none can be called back.
    return !(directions & QSerialPort::Output) || d->connection->pendingBytes(d->index) == 0;
}

bool RemoteSerialPort::setBreakEnabled(bool set)
{
    if (!isOpen()) {
        setError(QSerialPort::NotOpenError, QStringLiteral("%1 is not open").arg(d->name));
        return false;
    }
    if (!d->rfc2217) {
        setError(QSerialPort::UnsupportedOperationError, QStringLiteral("a break is not carried by the tarlink protocol"));
        return false;
    }
    d->rfc2217->request(comport::SetControl, byteValue(set ? comport::BreakOn : comport::BreakOff));
    // Recorded locally; isBreakEnabled reads this value.
    d->breakOn = set;
    return true;
}

bool RemoteSerialPort::isBreakEnabled() const
{
    return d->breakOn;
}

bool RemoteSerialPort::isSequential() const
{
    return true;
}

qint64 RemoteSerialPort::bytesAvailable() const
{
    // Adds whatever QIODevice holds in its own buffer.
    return d->received.size() + QIODevice::bytesAvailable();
}

qint64 RemoteSerialPort::bytesToWrite() const
{
    if (d->rfc2217)
        return d->rfc2217Unwritten;
    // On tarlink, the payload bytes of this port that the connection still holds.
    return d->connection ? d->connection->pendingBytes(d->index) : 0;
}

qint64 RemoteSerialPort::readData(char* data, qint64 maxSize)
{
    const qint64 count = qMin<qint64>(maxSize, d->received.size());
    // Copies from the head; the rest stays for the next read.
    std::memcpy(data, d->received.constData(), size_t(count));
    d->received.remove(0, count);
    return count;
}

qint64 RemoteSerialPort::writeData(const char* data, qint64 maxSize)
{
    if (d->rfc2217) {
        if (!d->rfc2217->isConnected()) {
            setError(QSerialPort::WriteError, QStringLiteral("the connection to the server is closed"));
            return -1;
        }
        d->rfc2217->sendData(data, qsizetype(maxSize));
        // Counts payload bytes as handed to the client, the sum later reported through
        // bytesWritten.
        d->rfc2217Unwritten += maxSize;
        return maxSize;
    }
    if (!d->connection || !d->connection->isConnected()) {
        setError(QSerialPort::WriteError, QStringLiteral("the connection to the server is closed"));
        return -1;
    }
    ClientSession& session = d->connection->session();
    // The wire bytes are the growth of the session's write buffer across transmit, framing
    // included. If the buffer goes from 40 to 148 for a 100-byte write, queued gets payload 100
    // and wire bytes 108.
    const qint64 before = session.bytesToWrite();
    if (!session.transmit(d->index, std::string_view(data, size_t(maxSize)))) {
        setError(QSerialPort::WriteError, QStringLiteral("the connection to the server is closed"));
        return -1;
    }
    d->connection->queued(d->index, maxSize, session.bytesToWrite() - before);
    return maxSize;
}

bool RemoteSerialPort::waitForReadyRead(int msecs)
{
    return waitFor(&QIODevice::readyRead, msecs, QStringLiteral("nothing arrived within %1 ms"));
}

bool RemoteSerialPort::waitForBytesWritten(int msecs)
{
    // With nothing pending, waiting could only time out.
    if (bytesToWrite() == 0)
        return false;
    return waitFor(&QIODevice::bytesWritten, msecs, QStringLiteral("nothing was written within %1 ms"));
}

template <typename Signal>
bool RemoteSerialPort::waitFor(Signal signal, int msecs, const QString& timedOut)
{
    if (!isOpen())
        return false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool came = false;
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, signal, &loop, [&] {
        came = true;
        loop.quit();
    });
    // Any error ends the wait early. TimeoutError is set only while no other error stands.
    connect(this, &RemoteSerialPort::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(msecs);
    loop.exec();
    disconnect(this, nullptr, &loop, nullptr);
    if (!came && d->error == QSerialPort::NoError)
        setError(QSerialPort::TimeoutError, timedOut.arg(msecs));
    return came;
}

void RemoteSerialPort::received(const QByteArray& data)
{
    // Bytes that arrive while closed are dropped; empty data emits nothing.
    if (!isOpen() || data.isEmpty())
        return;
    d->received.append(data);
    emit readyRead();
}

void RemoteSerialPort::linesReported(bool cd, bool cts, bool dsr, bool ri)
{
    // Only stored; pinoutSignals reads them, and no signal is emitted.
    d->cd = cd;
    d->cts = cts;
    d->dsr = dsr;
    d->ri = ri;
}

void RemoteSerialPort::written(qint64 bytes)
{
    if (isOpen())
        emit bytesWritten(bytes);
}

void RemoteSerialPort::lost(const QString& why)
{
    // Only sets the error; the port stays open until it is closed.
    if (isOpen())
        setError(QSerialPort::ResourceError, why);
}

void RemoteSerialPort::settingsRefused(const QString& why)
{
    setError(QSerialPort::UnsupportedOperationError,
             why.isEmpty() ? QStringLiteral("the server refused the settings of %1").arg(d->name) : why);
}

void RemoteSerialPort::settingsChangedByOther(const QString& settings)
{
    std::optional<SerialSettings> parsed = SerialSettings::parse(settings);
    if (!parsed)
        return;
    // Keeps this port's own flow control and takes the other parsed fields. Only baudRateChanged
    // is emitted.
    parsed->setFlow(d->settings.flow());
    d->settings = *parsed;
    emit baudRateChanged(parsed->speed(), QSerialPort::AllDirections);
}

} // namespace corvanet
