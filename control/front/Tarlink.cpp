#include "corvanet/Tarlink.h"

#include "client/ClientCommands.h"
#include "client/ClientReplies.h"
#include "core/BackPressure.h"
#include "core/ConnectionManager.h"
#include "corvanet/ControlError.h"
#include "core/MessageDispatcher.h"
#include "core/SharedState.h"
#include "core/Text.h"
#include "corvanet/Host.h"
#include "platform/Logging.h"
#include "protocol/WireError.h"
#include "corvanet/PropertyStore.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "protocol/Codec.h"
#include "protocol/DataPieces.h"
#include "server/ServerPortEngine.h"
#include "settings/Persistence.h"
#include "settings/SettingConversion.h"

#include <QDynamicPropertyChangeEvent>
#include <QHash>

namespace corvanet {

namespace {
const QString kAccessorIndexMessage = QStringLiteral("Please select the port number between 0 and 15 only!");
const QString kSetPropertyIndexMessage = QStringLiteral("Please set the index between 0 to 15 only!");
const QString kSendFailedMessage = QStringLiteral("This Terminal or the other terminal is not connected OR\r"
                                                  "This Terminal or the other terminal was disconnected");
} // namespace

Tarlink::Tarlink(Host& host, QObject* container)
    : PropertyWriteGate(container)
    , m_host(host)
    , m_socket(SocketFactory::create())
{
    setObjectName(QStringLiteral("Tarlink"));
    for (size_t i = 0; i < m_serial.size(); ++i) {
        m_serial[i] = SerialPortFactory::create();
        const int index = int(i);
        connect(m_serial[i].get(), &SerialPort::onComm, this, [this, index] { m_server->onComm(index); });
    }
    m_timer.setInterval(1);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_server = std::make_unique<ServerPortEngine>(*this);
    m_client = std::make_unique<ClientCommands>(*this);
    m_dispatcher = std::make_unique<MessageDispatcher>(*this);
    m_connection = std::make_unique<ConnectionManager>(*this);
    m_replies = std::make_unique<ClientReplies>(*this, m_host);
    m_server->registerHandlers(m_dispatcher->requestHandlers());
    m_replies->registerHandlers(m_dispatcher->replyHandlers());
    connect(&m_timer, &QTimer::timeout, this, [this] { m_server->sweep(); });
    connect(m_socket.get(), &Socket::dataArrival, this, &Tarlink::tcpTarlink_DataArrival);
    m_backPressure = std::make_unique<BackPressure>(*this);
    connect(m_backPressure.get(), &BackPressure::sendQueueDrained, this, [this] { m_server->resumeSweep(); });
}

Tarlink::~Tarlink()
{
    // Signals of the components must not reach the parts being torn down.
    m_timer.stop();
    m_backPressure.reset();
    m_socket->disconnect(this);
    for (auto& port : m_serial)
        port->disconnect(this);
}

Tarlink::Role Tarlink::currentRole()
{
    const QString& role = SharedState::instance().net.TerminalType;
    if (role == QLatin1String("Server") || role == QLatin1String("server"))
        return Role::Server;
    if (role == QLatin1String("Client") || role == QLatin1String("client"))
        return Role::Client;
    return role.isEmpty() ? Role::Empty : Role::Other;
}

// --- Client state accessors ---

bool Tarlink::checkAccessorIndex(qint32 iPortNumber)
{
    if (PortIndex::from(iPortNumber))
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
    data.swap(vDataReceive[size_t(iPortNumber)]);
    return data;
}

void Tarlink::SerialSetupReport()
{
    // Called by the application, it reports on the last received message's field 1.
    m_replies->SerialSetupReport(SharedState::instance().fieldSlots[1]);
}

// --- Send path ---

void Tarlink::SendTask()
{
    SharedState& shared = SharedState::instance();
    try {
        auto scrambled = protocol::ScrambleText(shared.messageBuffer, 1);
        if (!scrambled)
            throw protocol::WireError("message too long to send");
        shared.messageBuffer = std::move(*scrambled);
        m_socket->sendData(QByteArray::fromStdString(shared.messageBuffer));
        m_backPressure->update(); // replies that pile up hold back the requests that cause them
    } catch (const std::exception& e) {
        qCInfo(lcCore) << "send failed:" << e.what();
        const quint64 connection = m_socket->generation();
        const bool listening = m_socket->state() == Socket::Listening;
        m_host.messageBox(kSendFailedMessage, Host::ButtonsOk | Host::IconCritical);
        // The send failed for the connection it was meant for. When the message box ran the
        // event loop and that connection ended meanwhile, or when there is none and the socket
        // listens for the next client, disconnecting would end someone else's.
        if (!listening && m_socket->generation() == connection)
            DisConnect();
    }
}

void Tarlink::sendMessage(const protocol::Message& message)
{
    SharedState& shared = SharedState::instance();
    qCDebug(lcCore) << "sending code" << message.front().c_str() << "fields" << message.size();
    shared.outgoingFields = message;
    shared.messageBuffer = protocol::JoinFields(shared.outgoingFields, protocol::kDelimiter);
    SendTask();
}

void Tarlink::sendPortData(protocol::Kind kind, const QString& data, qint32 port)
{
    const std::string bytes = ToWire(data);
    const std::string code(protocol::InfoOf(kind).code);
    const size_t limit = protocol::MaxDataPerMessage(code, port);
    const quint64 connection = m_socket->generation();
    for (const std::string& piece : protocol::SplitDataForSending(bytes, limit)) {
        protocol::Message message {code, piece, protocol::NumberToText(port)};
        sendMessage(message);
        // A failure was shown once and the rest cannot go either; a connection that changed
        // while the send ran the event loop is not the one this data was meant for.
        if (m_socket->state() != Socket::Connected || m_socket->generation() != connection)
            break;
    }
}

void Tarlink::tcpTarlink_DataArrival(qint64 bytesTotal)
{
    m_dispatcher->onDataArrival(bytesTotal);
    m_backPressure->update(); // ports still busy with this arrival hold back the next one
}

void Tarlink::resetReceiveStream()
{
    m_dispatcher->reset();
}

// --- Connections ---

void Tarlink::SetServer()
{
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
        m_client->RequestPortList();
        return {};
    case Role::Server:
        return m_server->ListAvailablePorts();
    default:
        return {};
    }
}

void Tarlink::ShortTimerProcedure(qint32& myIndex, QVariant& vValue)
{
    m_server->ShortTimerProcedure(myIndex, vValue);
}

// --- Settings properties ---

QVariant Tarlink::portCell(PortColumn column, int row) const
{
    return SharedState::instance().ports.value(column, row);
}

QVariant Tarlink::readSetting(const Setting& setting) const
{
    return setting.read(SharedState::instance());
}

bool Tarlink::writeSetting(const Setting& setting, const QVariant& value, QString* error)
{
    QString refusal;
    if (!setting.store(SharedState::instance(), value, &refusal)) {
        qCInfo(lcSettings).noquote() << "refused a value for" << setting.name() << "-" << refusal;
        if (error)
            *error = refusal;
        return false;
    }
    m_host.propertyChanged(this, setting.name());
    return true;
}

void Tarlink::assignSetting(const Setting& setting, const QVariant& value)
{
    QString error;
    if (!writeSetting(setting, value, &error))
        throw ControlError((setting.name() + QStringLiteral(": ") + error).toStdString());
}

void Tarlink::storeSilently(const Setting& setting, const QVariant& value)
{
    QString refusal;
    if (!setting.store(SharedState::instance(), value, &refusal))
        throw ControlError((setting.name() + QStringLiteral(": ") + refusal).toStdString());
}

void Tarlink::setPropertySilently(PortColumn column, const QVariant& index, const QVariant& value)
{
    const SettingValue row = ConvertForSetting(CellType::Number, index);
    if (!row.ok() || !PortSettingsTable::isValidRow(row.value.toInt())) {
        m_host.messageBox(kSetPropertyIndexMessage, Host::ButtonsOk | Host::IconCritical);
        return;
    }
    storeSilently(Setting::port(column, row.value.toInt()), value);
}

void Tarlink::SetPropertyPortLocal(const QVariant& lPortLocal)
{
    storeSilently(Setting::net(NetField::PortLocal), lPortLocal);
}

void Tarlink::SetPropertyPortRemote(const QVariant& lPortRemote)
{
    storeSilently(Setting::net(NetField::PortRemote), lPortRemote);
}

void Tarlink::SetPropertyHostRemote(const QVariant& sIPAddress)
{
    storeSilently(Setting::net(NetField::HostRemote), sIPAddress);
}

void Tarlink::SetPropertyTerminalType(const QVariant& sTerminalType)
{
    storeSilently(Setting::net(NetField::TerminalType), sTerminalType);
}

PropertyWriteGate::WriteResult Tarlink::writeThroughGate(const QMetaProperty& property, const QVariant& value)
{
    const std::optional<Setting> setting = Setting::named(QString::fromLatin1(property.name()));
    if (!setting)
        return WriteResult::NotMine;
    return writeSetting(*setting, value) ? WriteResult::Stored : WriteResult::Refused;
}

// --- Properties by name ---

namespace {

// The index of the control's property of that name in any letter case, or -1.
int PropertyIndexIgnoringCase(const QMetaObject& meta, const QString& name)
{
    static const QHash<QString, int> byLowerName = [&meta] {
        QHash<QString, int> names;
        for (int i = 0; i < meta.propertyCount(); ++i)
            names.insert(QString::fromLatin1(meta.property(i).name()).toLower(), i);
        return names;
    }();
    return byLowerName.value(name.toLower(), -1);
}

} // namespace

QVariant Tarlink::propertyByName(const QString& name) const
{
    const int index = PropertyIndexIgnoringCase(staticMetaObject, name);
    return index < 0 ? QVariant() : staticMetaObject.property(index).read(this);
}

bool Tarlink::setPropertyByName(const QString& name, const QVariant& value)
{
    const int index = PropertyIndexIgnoringCase(staticMetaObject, name);
    return index >= 0 && staticMetaObject.property(index).write(this, value);
}

bool Tarlink::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        // QObject::setProperty stored a name the control does not have as a dynamic property
        // (and returned false). Take it away again, unless it is one of Qt's own.
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
        if (!name.startsWith("_q_") && dynamicPropertyNames().contains(name)) {
            qCInfo(lcSettings).noquote() << "no property named" << name << "- the write is dropped";
            setProperty(name.constData(), QVariant()); // removes it; its own event finds nothing
        }
        return true;
    }
    return PropertyWriteGate::event(event);
}

// --- Persistence ---

void Tarlink::InitProperties()
{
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
