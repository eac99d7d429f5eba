#include "corvanet/Tarlink.h"

#include "client/ClientCommands.h"
#include "client/ClientReplies.h"
#include "core/BackPressure.h"
#include "core/ConnectionManager.h"
#include "core/ControlCore.h"
#include "corvanet/ControlError.h"
#include "core/MessageDispatcher.h"
#include "core/SharedState.h"
#include "settings/Text.h"
#include "corvanet/Host.h"
#include "platform/Logging.h"
#include "corvanet/PropertyStore.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "server/ServerPortEngine.h"
#include "settings/Persistence.h"
#include "settings/SettingConversion.h"

#include <QDynamicPropertyChangeEvent>
#include <QHash>

namespace corvanet {

namespace {
const QString kAccessorIndexMessage = QStringLiteral("Please select the port number between 0 and 15 only!");
const QString kSetPropertyIndexMessage = QStringLiteral("Please set the index between 0 to 15 only!");
} // namespace

Tarlink::Tarlink(Host& host, QObject* container)
    : PropertyWriteGate(container)
    , m_host(host)
    , m_core(std::make_unique<ControlCore>(host, *this))
{
    setObjectName(QStringLiteral("Tarlink"));
    m_server = std::make_unique<ServerPortEngine>(*m_core);
    m_client = std::make_unique<ClientCommands>(*m_core);
    m_connection = std::make_unique<ConnectionManager>(*m_core, [this] { m_server->stopPolling(); });
    m_replies = std::make_unique<ClientReplies>(*this, m_host);
    m_core->disconnectAfterFailedSend = [this] { DisConnect(); };
    m_server->registerHandlers(m_core->dispatcher().requestHandlers());
    m_replies->registerHandlers(m_core->dispatcher().replyHandlers());
    for (int i = 0; i < kSerialComponents; ++i)
        connect(&mscTarlink(i), &SerialPort::onComm, this, [this, i] { m_server->onComm(i); });
    connect(&tmrTarlink(), &QTimer::timeout, this, [this] { m_server->sweep(); });
    connect(&tcpTarlink(), &Socket::dataArrival, this, &Tarlink::tcpTarlink_DataArrival);
    connect(&backPressure(), &BackPressure::sendQueueDrained, this, [this] { m_server->resumeSweep(); });
    connect(&backPressure(), &BackPressure::readingResumed, this, [this] { m_core->dispatcher().onReadingResumed(); });
}

Tarlink::~Tarlink()
{
    // Signals of the components must not reach the parts being torn down.
    tmrTarlink().stop();
    m_core->disconnectAfterFailedSend = nullptr;
    QObject::disconnect(&backPressure(), nullptr, this, nullptr);
    tcpTarlink().disconnect(this);
    for (int i = 0; i < kSerialComponents; ++i)
        mscTarlink(i).disconnect(this);
}

Tarlink::Role Tarlink::currentRole()
{
    return CurrentRole();
}

SerialPort& Tarlink::mscTarlink(int index) const
{
    return m_core->mscTarlink(index);
}

Socket& Tarlink::tcpTarlink() const
{
    return m_core->tcpTarlink();
}

QTimer& Tarlink::tmrTarlink()
{
    return m_core->tmrTarlink();
}

BackPressure& Tarlink::backPressure() const
{
    return m_core->backPressure();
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
    m_core->SendTask();
}

void Tarlink::sendMessage(const protocol::Message& message)
{
    m_core->sendMessage(message);
}

void Tarlink::sendPortData(protocol::Kind kind, const QString& data, qint32 port)
{
    m_core->sendPortData(kind, data, port);
}

void Tarlink::tcpTarlink_DataArrival(qint64 bytesTotal)
{
    m_core->dispatcher().onDataArrival(bytesTotal);
    m_core->backPressure().update(); // ports still busy with this arrival hold back the next one
}

void Tarlink::resetReceiveStream()
{
    m_core->resetReceiveStream();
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

void Tarlink::setTransportOptions(const TransportOptions& options)
{
    tcpTarlink().setTransportOptions(options);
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
