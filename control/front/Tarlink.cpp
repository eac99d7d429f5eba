/*
 * Ties the Tarlink control object to its parts: the core, server engine, client commands,
 * connection manager and client replies, which the constructor builds and wires. Most commands are
 * one-line forwards to a part, generated by a macro. Settings go through Setting objects that
 * convert a value and store it in the shared state, in three ways: store and notify the host,
 * store or throw ControlError, or store silently. Properties can also be read and written by name
 * in any letter case, and a write to a name the control lacks is undone.
 */
#include "corvanet/Tarlink.h"
#include "front/TarlinkParts.h"

#include "client/ClientCommands.h"
#include "client/ClientReplies.h"
#include "core/BackPressure.h"
#include "core/ConnectionManager.h"
#include "core/ControlCore.h"
#include "corvanet/ControlError.h"
#include "core/MessageDispatcher.h"
#include "core/Role.h"
#include "core/SharedState.h"
#include "settings/Text.h"
#include "corvanet/Host.h"
#include "platform/Logging.h"
#include "corvanet/PropertyStore.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "server/ServerPortEngine.h"
#include "settings/Persistence.h"
#include "settings/Setting.h"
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
    // Each part takes the core by reference, so the parts are made after m_core.
    m_server = std::make_unique<ServerPortEngine>(*m_core);
    m_client = std::make_unique<ClientCommands>(*m_core);
    // The connection manager gets a callback that stops the server's polling.
    m_connection = std::make_unique<ConnectionManager>(*m_core, [this] { m_server->stopPolling(); });
    m_replies = std::make_unique<ClientReplies>(*this, m_host);
    // A failed send disconnects through the forwarded DisConnect.
    m_core->disconnectAfterFailedSend = [this] { DisConnect(); };
    // The handlers are registered before the socket's data signal is connected below, so every
    // arrival finds them in place.
    m_server->registerHandlers(m_core->dispatcher().requestHandlers());
    m_replies->registerHandlers(m_core->dispatcher().replyHandlers());
    ConnectServerEvents(*m_core, *m_server, this);
    connect(&m_core->tcpTarlink(), &Socket::dataArrival, this, &Tarlink::tcpTarlink_DataArrival);
}

Tarlink::~Tarlink()
{
    // Signals of the components must not reach the parts being torn down.
    m_core->detachFrom(this);
}

// Let other code of the control reach one part directly; the reference lives as long as the
// control.
ControlCore& CoreOf(Tarlink& control)
{
    return *control.m_core;
}

ServerPortEngine& ServerOf(Tarlink& control)
{
    return *control.m_server;
}

// The commands and accessors that one part of the control carries out alone.
#define CORVANET_FORWARD(Result, Method, Part, Parameters, Arguments) \
    Result Tarlink::Method Parameters { return Part->Method Arguments; }

// For example, CORVANET_FORWARD(void, CliOpenNthCom, m_client, (qint32 Index), (Index)) becomes
// void Tarlink::CliOpenNthCom(qint32 Index) { return m_client->CliOpenNthCom(Index); }.
CORVANET_FORWARD(void, SendTask, m_core, (), ())

CORVANET_FORWARD(void, SetServer, m_connection, (), ())
CORVANET_FORWARD(void, BeServer, m_connection, (), ())
CORVANET_FORWARD(void, SetConnect, m_connection, (), ())
CORVANET_FORWARD(void, Connect, m_connection, (), ())
CORVANET_FORWARD(qint32, ConnectStatus, m_connection, (), ())
CORVANET_FORWARD(void, DisConnect, m_connection, (), ())

CORVANET_FORWARD(void, CliOpenNthCom, m_client, (qint32 Index), (Index))
CORVANET_FORWARD(void, CliCloseNthCom, m_client, (qint32 Index), (Index))
CORVANET_FORWARD(void, CliTxDataOf, m_client, (qint32 Index), (Index))
CORVANET_FORWARD(void, CliSetRTSof, m_client, (qint32 Index), (Index))
CORVANET_FORWARD(void, CliSetDTRof, m_client, (qint32 Index), (Index))
CORVANET_FORWARD(void, CliRxRequest, m_client, (qint32 Index), (Index))
CORVANET_FORWARD(void, CliSignalRequest, m_client, (qint32 Index), (Index))
CORVANET_FORWARD(void, CliAdvSetSerialCom, m_client, (qint32 Index), (Index))
CORVANET_FORWARD(void, CliSetSerialCom, m_client, (), ())
CORVANET_FORWARD(void, GetSerialSetup, m_client, (), ())

CORVANET_FORWARD(void, ShortTimerProcedure, m_server, (qint32& myIndex, QVariant& vValue), (myIndex, vValue))

#undef CORVANET_FORWARD

// --- Client state accessors ---

bool Tarlink::checkAccessorIndex(qint32 iPortNumber)
{
    // A number PortIndex::from rejects shows the message box, and the accessors then answer false
    // or an empty string.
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
    // The check runs first, so the array is indexed only with a valid number.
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
    // The swap hands the text over and leaves the port's buffer empty, so each received text is
    // returned only once.
    data.swap(vDataReceive[size_t(iPortNumber)]);
    return data;
}

void Tarlink::SerialSetupReport()
{
    // Called by the application, it reports on the last received message's field 1.
    m_replies->SerialSetupReport(SharedState::instance().fieldSlots[1]);
}

void Tarlink::tcpTarlink_DataArrival(qint64 bytesTotal)
{
    m_core->dispatcher().onDataArrival(bytesTotal);
    m_core->backPressure().update(); // ports still busy with this arrival hold back the next one
}

void Tarlink::setTransportOptions(const TransportOptions& options)
{
    m_core->tcpTarlink().setTransportOptions(options);
}

QString Tarlink::GetNumberOfPort()
{
    // In the client role the list comes later, as the server's reply, so the string is empty now;
    // without a role it is empty as well.
    switch (CurrentRole()) {
    case ControlRole::Client:
        m_client->RequestPortList();
        return {};
    case ControlRole::Server:
        return m_server->ListAvailablePorts();
    default:
        return {};
    }
}

// --- Settings properties ---

namespace {

// Converts and stores a value, then notifies the host with the setting's name. A value that does
// not convert is refused (false, error says why): nothing stored, nobody notified.
bool WriteSetting(Tarlink& control, Host& host, const Setting& setting, const QVariant& value, QString* error = nullptr)
{
    QString refusal;
    if (!setting.store(SharedState::instance(), value, &refusal)) {
        // A refusal shows only in the settings log and in the optional error.
        qCInfo(lcSettings).noquote() << "refused a value for" << setting.name() << "-" << refusal;
        if (error)
            *error = refusal;
        return false;
    }
    host.propertyChanged(&control, setting.name());
    return true;
}

// WriteSetting for C++ callers: a refused value throws ControlError.
void AssignSetting(Tarlink& control, Host& host, const Setting& setting, const QVariant& value)
{
    QString error;
    // The thrown text is "name: reason".
    if (!WriteSetting(control, host, setting, value, &error))
        throw ControlError((setting.name() + QStringLiteral(": ") + error).toStdString());
}

// Converts and stores without notifying (SetProperty methods); ControlError when refused.
void StoreSilently(const Setting& setting, const QVariant& value)
{
    QString refusal;
    if (!setting.store(SharedState::instance(), value, &refusal))
        throw ControlError((setting.name() + QStringLiteral(": ") + refusal).toStdString());
}

} // namespace

QVariant Tarlink::portCell(PortColumn column, int row) const
{
    return SharedState::instance().ports.value(column, row);
}

void Tarlink::assignPortCell(PortColumn column, int row, const QVariant& value)
{
    AssignSetting(*this, m_host, Setting::port(column, row), value);
}

void Tarlink::writePortCell(PortColumn column, int row, const QVariant& value)
{
    // The result of WriteSetting is dropped, so a refused value here shows only in the log.
    WriteSetting(*this, m_host, Setting::port(column, row), value);
}

QVariant Tarlink::netValue(NetField field) const
{
    return Setting::net(field).read(SharedState::instance());
}

void Tarlink::assignNet(NetField field, const QVariant& value)
{
    AssignSetting(*this, m_host, Setting::net(field), value);
}

void Tarlink::writeNet(NetField field, const QVariant& value)
{
    WriteSetting(*this, m_host, Setting::net(field), value);
}

void Tarlink::storeNetSilently(NetField field, const QVariant& value)
{
    StoreSilently(Setting::net(field), value);
}

void Tarlink::setPropertySilently(PortColumn column, const QVariant& index, const QVariant& value)
{
    // The index is converted as a number setting would be. A failed conversion or a row outside
    // the table shows the message and stores nothing.
    const SettingValue row = ConvertForSetting(CellType::Number, index);
    if (!row.ok() || !PortSettingsTable::isValidRow(row.value.toInt())) {
        m_host.messageBox(kSetPropertyIndexMessage, Host::ButtonsOk | Host::IconCritical);
        return;
    }
    StoreSilently(Setting::port(column, row.value.toInt()), value);
}

PropertyWriteGate::WriteResult Tarlink::writeThroughGate(const QMetaProperty& property, const QVariant& value)
{
    // NotMine when no Setting has the property's name; otherwise the outcome of the notifying
    // write.
    const std::optional<Setting> setting = Setting::named(QString::fromLatin1(property.name()));
    if (!setting)
        return WriteResult::NotMine;
    return WriteSetting(*this, m_host, *setting, value) ? WriteResult::Stored : WriteResult::Refused;
}

// --- Properties by name ---

namespace {

// The index of the control's property of that name in any letter case, or -1.
int PropertyIndexIgnoringCase(const QMetaObject& meta, const QString& name)
{
    // Built once, on the first call, from the meta object passed then; later calls reuse it, and
    // both callers pass staticMetaObject. If two names differ only in case, the later index wins.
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
    // An unknown name reads as an invalid QVariant.
    return index < 0 ? QVariant() : staticMetaObject.property(index).read(this);
}

bool Tarlink::setPropertyByName(const QString& name, const QVariant& value)
{
    const int index = PropertyIndexIgnoringCase(staticMetaObject, name);
    // False for an unknown name, or when the property's write refuses the value.
    return index >= 0 && staticMetaObject.property(index).write(this, value);
}

bool Tarlink::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        // QObject::setProperty stored a name the control does not have as a dynamic property
        // (and returned false). Take it away again, unless it is one of Qt's own.
        const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName();
        // Properties Qt keeps under the "_q_" prefix are left alone.
        if (!name.startsWith("_q_") && dynamicPropertyNames().contains(name)) {
            qCInfo(lcSettings).noquote() << "no property named" << name << "- the write is dropped";
            setProperty(name.constData(), QVariant()); // removes it; its own event finds nothing
        }
        // The event is consumed either way and never reaches the base class.
        return true;
    }
    return PropertyWriteGate::event(event);
}

// --- Persistence ---

void Tarlink::InitProperties()
{
    // These three act on SharedState::instance(), the same state every Setting reads and writes,
    // not on this control's own members.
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
