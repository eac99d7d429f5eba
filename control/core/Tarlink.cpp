/*
 * Front of the Tarlink control. It owns the serial ports, the socket, the one-millisecond sweep
 * timer and the engine parts (server port engine, client commands, dispatcher, connection
 * manager), wires their signals, and forwards most public methods to them. Settings, message
 * buffers and received-field slots live in the process-wide SharedState, so every Tarlink in the
 * process reads and writes the same values. Sending joins fields into the shared buffer and
 * scrambles it; received bytes go from the socket's dataArrival to the dispatcher.
 */
#include "corvanet/Tarlink.h"

#include "client/ClientCommands.h"
#include "core/ConnectionManager.h"
#include "corvanet/ControlError.h"
#include "core/MessageDispatcher.h"
#include "core/SharedState.h"
#include "core/Text.h"
#include "corvanet/Host.h"
#include "platform/Logging.h"
#include "corvanet/PlatformError.h"
#include "corvanet/PropertyStore.h"
#include "platform/SerialPort.h"
#include "platform/TcpSocket.h"
#include "protocol/Codec.h"
#include "protocol/DataPieces.h"
#include "server/ServerPortEngine.h"
#include "settings/Persistence.h"

namespace corvanet {

namespace {
const QString kAccessorIndexMessage = QStringLiteral("Please select the port number between 0 and 15 only!");
const QString kSetPropertyIndexMessage = QStringLiteral("Please set the index between 0 to 15 only!");
const QString kSendFailedMessage = QStringLiteral("This Terminal or the other terminal is not connected OR\r"
                                                  "This Terminal or the other terminal was disconnected");
} // namespace

Tarlink::Tarlink(Host& host, QObject* container)
    : QObject(container)
    , m_host(host)
    , m_socket(std::make_unique<TcpSocket>())
{
    setObjectName(QStringLiteral("Tarlink"));
    for (size_t i = 0; i < m_serial.size(); ++i) {
        m_serial[i] = SerialPortFactory::create();
        const int index = int(i);
        // The index is captured by value so that each port's event reaches the engine with its own
        // port number.
        connect(m_serial[i].get(), &SerialPort::onComm, this, [this, index] { m_server->onComm(index); });
    }
    // A one-millisecond precise timer makes each timeout run one sweep of the server engine.
    m_timer.setInterval(1);
    m_timer.setTimerType(Qt::PreciseTimer);
    // The parts take *this and are built after the components and the timer they reach through it.
    m_server = std::make_unique<ServerPortEngine>(*this);
    m_client = std::make_unique<ClientCommands>(*this);
    m_dispatcher = std::make_unique<MessageDispatcher>(*this);
    m_connection = std::make_unique<ConnectionManager>(*this);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_server->sweep(); });
    connect(m_socket.get(), &Socket::dataArrival, this, &Tarlink::tcpTarlink_DataArrival);
}

Tarlink::~Tarlink()
{
    // Signals of the components must not reach the parts being torn down.
    m_timer.stop();
    // Member destruction follows this body, so the socket and the ports are cut off from this
    // object before the engine parts go.
    m_socket->disconnect(this);
    for (auto& port : m_serial)
        port->disconnect(this);
}

Tarlink::Role Tarlink::currentRole()
{
    const QString& role = SharedState::instance().net.TerminalType;
    // Only these exact spellings count: 'SERVER' gives Other, and an empty text gives Empty.
    if (role == QLatin1String("Server") || role == QLatin1String("server"))
        return Role::Server;
    if (role == QLatin1String("Client") || role == QLatin1String("client"))
        return Role::Client;
    return role.isEmpty() ? Role::Empty : Role::Other;
}

// --- Client state accessors ---

bool Tarlink::checkAccessorIndex(qint32 iPortNumber)
{
    // The range is 0 to 15 inclusive; 16 shows the message box, and the getters then return false
    // or empty text.
    if (iPortNumber >= 0 && iPortNumber <= 15)
        return true;
    m_host.messageBox(kAccessorIndexMessage, Host::ButtonsOk);
    return false;
}

QString Tarlink::CliGetNumberOfPort()
{
    return sNumberOfPort;
}

bool Tarlink::CliGetb_CD_On(qint32 iPortNumber)
{
    return checkAccessorIndex(iPortNumber) && b_CD_On[size_t(iPortNumber)];
}

bool Tarlink::CliGetb_CTS_On(qint32 iPortNumber)
{
    return checkAccessorIndex(iPortNumber) && b_CTS_On[size_t(iPortNumber)];
}

bool Tarlink::CliGetb_RI_On(qint32 iPortNumber)
{
    return checkAccessorIndex(iPortNumber) && b_RI_On[size_t(iPortNumber)];
}

bool Tarlink::CliGetb_DSR_On(qint32 iPortNumber)
{
    return checkAccessorIndex(iPortNumber) && b_DSR_On[size_t(iPortNumber)];
}

QString Tarlink::CliGetvDataReceive(qint32 iPortNumber)
{
    if (!checkAccessorIndex(iPortNumber))
        return {};
    QString data;
    // Swapping hands out the received text and leaves the slot empty, so each text is returned
    // once and a second call gets nothing until more arrives.
    data.swap(vDataReceive[size_t(iPortNumber)]);
    return data;
}

void Tarlink::SerialSetupReport()
{
    // Slot 1 holds the second field of the last received message; only 'False' or 'false' shows
    // the box, and any other text is silent.
    const QString& field = SharedState::instance().fieldSlots[1];
    if (field == QLatin1String("False") || field == QLatin1String("false")) {
        m_host.messageBox(QStringLiteral("The port is not available! \rIt may be used by the other application\r"
                                         "Please try different port!"),
                          Host::ButtonsOk);
    }
}

// --- Send path ---

void Tarlink::SendTask()
{
    SharedState& shared = SharedState::instance();
    try {
        // An empty result (text the scrambler cannot take) is turned into an exception so that it
        // takes the same path as a failed socket write.
        auto scrambled = protocol::ScrambleText(shared.messageBuffer, 1);
        if (!scrambled)
            throw PlatformError("message too long to send");
        // The buffer holds the scrambled text from here on, and that text is what goes to the
        // socket.
        shared.messageBuffer = std::move(*scrambled);
        m_socket->sendData(QByteArray::fromStdString(shared.messageBuffer));
    } catch (const std::exception& e) {
        qCInfo(lcCore) << "send failed:" << e.what();
        m_host.messageBox(kSendFailedMessage, Host::ButtonsOk | Host::IconCritical);
        DisConnect();
    }
}

void Tarlink::sendMessage(const protocol::Message& message)
{
    SharedState& shared = SharedState::instance();
    qCDebug(lcCore) << "sending code" << message.front().c_str() << "fields" << message.size();
    // The fields are stored first because the buffer is joined from the shared copy, and SendTask
    // reads only the buffer.
    shared.outgoingFields = message;
    shared.messageBuffer = protocol::JoinFields(shared.outgoingFields, protocol::kDelimiter);
    SendTask();
}

void Tarlink::sendPortData(const char* code, const QString& data, qint32 port)
{
    const std::string bytes = ToWire(data);
    // The limit depends on the message code and the port, so each piece plus those fields fits one
    // message.
    const size_t limit = protocol::MaxDataPerMessage(code, port);
    for (const std::string& piece : protocol::SplitDataForSending(bytes, limit)) {
        protocol::Message message {code, piece, protocol::NumberToText(port)};
        sendMessage(message);
        // A failed send disconnects, so the socket's state is how a failure shows here; later
        // pieces are not tried.
        if (m_socket->state() != Socket::Connected)
            break; // the failure was shown once; the rest cannot go either
    }
}

void Tarlink::tcpTarlink_DataArrival(qint64 bytesTotal)
{
    m_dispatcher->onDataArrival(bytesTotal);
}

void Tarlink::resetReceiveStream()
{
    // Partly decoded bytes are dropped, so the next arrival starts a fresh message.
    m_dispatcher->reset();
}

// --- Connections ---

void Tarlink::SetServer()
{
    // Connection setup and state are all kept by the connection manager; these methods only pass
    // the calls on.
    m_connection->SetServer();
}

void Tarlink::BeServer()
{
    m_connection->BeServer();
}

void Tarlink::SetConnect()
{
    m_connection->SetConnect();
}

void Tarlink::Connect()
{
    m_connection->Connect();
}

qint32 Tarlink::ConnectStatus()
{
    return m_connection->ConnectStatus();
}

void Tarlink::DisConnect()
{
    m_connection->DisConnect();
}

// --- Client commands ---

void Tarlink::CliOpenNthCom(qint32 Index)
{
    // Client commands are carried out by ClientCommands; these methods pass each index straight
    // on.
    m_client->CliOpenNthCom(Index);
}

void Tarlink::CliCloseNthCom(qint32 Index)
{
    m_client->CliCloseNthCom(Index);
}

void Tarlink::CliTxDataOf(qint32 Index)
{
    m_client->CliTxDataOf(Index);
}

void Tarlink::CliSetRTSof(qint32 Index)
{
    m_client->CliSetRTSof(Index);
}

void Tarlink::CliSetDTRof(qint32 Index)
{
    m_client->CliSetDTRof(Index);
}

void Tarlink::CliRxRequest(qint32 Index)
{
    m_client->CliRxRequest(Index);
}

void Tarlink::CliSignalRequest(qint32 Index)
{
    m_client->CliSignalRequest(Index);
}

void Tarlink::CliAdvSetSerialCom(qint32 Index)
{
    m_client->CliAdvSetSerialCom(Index);
}

void Tarlink::CliSetSerialCom()
{
    m_client->CliSetSerialCom();
}

void Tarlink::GetSerialSetup()
{
    m_client->GetSerialSetup();
}

QString Tarlink::GetNumberOfPort()
{
    switch (currentRole()) {
    case Role::Client:
        // A client only sends the request and returns empty at once; the list comes later with the
        // reply.
        m_client->RequestPortList();
        return {};
    case Role::Server:
        // A server lists its own ports at once; an empty or unknown role gives empty text.
        return m_server->ListAvailablePorts();
    default:
        return {};
    }
}

void Tarlink::ShortTimerProcedure(qint32& myIndex, QVariant& vValue)
{
    // The arguments are passed by reference, so whatever the engine writes to them reaches the
    // caller.
    m_server->ShortTimerProcedure(myIndex, vValue);
}

// --- Settings properties ---

QVariant Tarlink::portCell(PortColumn column, int row) const
{
    return SharedState::instance().ports.value(column, row);
}

void Tarlink::setPortCell(PortColumn column, int row, const QVariant& value, const char* propertyName)
{
    if (column == PortColumn::TxData) {
        // Any value with a text form is taken as that text; a null value has none.
        const QVariant& inner = value.metaType().id() == QMetaType::QVariant ? value.value<QVariant>() : value;
        // A number is accepted and stored as its text; an invalid or null value throws, and the
        // table stays unchanged.
        if (!inner.isValid() || inner.isNull() || !inner.canConvert<QString>())
            throw ControlError(std::string(propertyName) + ": a value without a text form cannot be transmitted");
        SharedState::instance().ports.setValue(column, row, inner.toString());
    } else if (!SharedState::instance().ports.setValue(column, row, value)) {
        throw ControlError(std::string(propertyName) + ": the value does not convert to the property's type");
    }
    // The host is told of the change only after a successful write; a thrown error skips it.
    m_host.propertyChanged(this, QString::fromLatin1(propertyName));
}

void Tarlink::setPropertySilently(PortColumn column, qint32 index, const QVariant& value)
{
    // An out-of-range row shows a critical box and stores nothing. A valid row is written without
    // telling the host, and a failed conversion is not reported.
    if (!PortSettingsTable::isValidRow(index)) {
        m_host.messageBox(kSetPropertyIndexMessage, Host::ButtonsOk | Host::IconCritical);
        return;
    }
    SharedState::instance().ports.setValue(column, index, value);
}

void Tarlink::SetPropertyPortLocal(qint32 lPortLocal)
{
    // These SetProperty methods write the network setting directly and do not tell the host,
    // unlike the property setters below.
    SharedState::instance().net.PortLocal = lPortLocal;
}

void Tarlink::SetPropertyPortRemote(qint32 lPortRemote)
{
    SharedState::instance().net.PortRemote = lPortRemote;
}

void Tarlink::SetPropertyHostRemote(const QString& sIPAddress)
{
    SharedState::instance().net.HostRemote = sIPAddress;
}

void Tarlink::SetPropertyTerminalType(const QString& sTerminalType)
{
    SharedState::instance().net.TerminalType = sTerminalType;
}

template <typename Value>
void Tarlink::setNetSetting(Value NetSettings::*field, const Value& value, const char* propertyName)
{
    // Writes the member named by the pointer in the shared network settings, then tells the host
    // by property name.
    SharedState::instance().net.*field = value;
    m_host.propertyChanged(this, QString::fromLatin1(propertyName));
}

qint32 Tarlink::NumConnection() const
{
    return SharedState::instance().net.NumConnection;
}

void Tarlink::setNumConnection(qint32 value)
{
    setNetSetting(&NetSettings::NumConnection, value, "NumConnection");
}

qint32 Tarlink::PortLocal() const
{
    return SharedState::instance().net.PortLocal;
}

void Tarlink::setPortLocal(qint32 value)
{
    setNetSetting(&NetSettings::PortLocal, value, "PortLocal");
}

qint32 Tarlink::PortRemote() const
{
    return SharedState::instance().net.PortRemote;
}

void Tarlink::setPortRemote(qint32 value)
{
    setNetSetting(&NetSettings::PortRemote, value, "PortRemote");
}

QString Tarlink::HostRemote() const
{
    return SharedState::instance().net.HostRemote;
}

void Tarlink::setHostRemote(const QString& value)
{
    setNetSetting(&NetSettings::HostRemote, value, "HostRemote");
}

QString Tarlink::TerminalType() const
{
    return SharedState::instance().net.TerminalType;
}

void Tarlink::setTerminalType(const QString& value)
{
    setNetSetting(&NetSettings::TerminalType, value, "TerminalType");
}

// --- Persistence ---

void Tarlink::InitProperties()
{
    // Each of these works on the process-wide state, so a read or initialisation here changes
    // every Tarlink in the process.
    Persistence::initProperties(SharedState::instance());
}

void Tarlink::WriteProperties(PropertyStore& store)
{
    Persistence::writeProperties(SharedState::instance(), store);
}

void Tarlink::ReadProperties(const PropertyStore& store)
{
    Persistence::readProperties(SharedState::instance(), store);
}

} // namespace corvanet
