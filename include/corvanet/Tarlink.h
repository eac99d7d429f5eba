#pragma once

#include "corvanet/ClientState.h"
#include "corvanet/Export.h"
#include "corvanet/PropertyWriteGate.h"
#include "corvanet/SettingsList.h"
#include "corvanet/TarlinkProperties.h"
#include "corvanet/TransportOptions.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

namespace corvanet {

class Host;
class PropertyStore;
class ClientCommands;
class ClientReplies;
class ConnectionManager;
class ControlCore;
class ServerPortEngine;

inline QString VariantText(const QVariant& value)
{
    return value.toString();
}

// The control: one type for both roles. On the computer with the serial ports it runs as the
// server and carries requests out on its local ports; inside an application it runs as the
// client, sends requests and keeps the replies in its public state. The role is the
// process-wide TerminalType, read afresh at every use.
//
// Containers create it with CreateControl("Corvanet.Tarlink", ...) which hands it its host.
// Everything runs on the Qt event loop's thread.
//
// Properties. The settings (224 per-port, 5 network) are QVariant properties: whatever door a
// value comes through (Qt's property system, the typed setters, the SetProperty methods, a
// store, the Net Settings page) it is converted by ConvertForSetting, and a value that does
// not convert is refused: nothing is stored and the host is not notified. Through Qt's property
// system a refused write returns false; the typed setters and SetProperty methods throw
// ControlError. Reading gives the value in its own type (qint32, bool or QString).
//
// Names. Qt's property system matches names exactly. QObject::setProperty with a name the
// control does not have (a typo, or "bitspersecond1") would, in Qt's own behaviour, store the
// value as a new dynamic property, send a QDynamicPropertyChangeEvent and return false; the
// control removes such a property again when that event arrives, so the failed write leaves
// nothing behind (names starting with "_q_" are Qt's own and are kept). Hosts and scripts that
// name properties in any letter case use propertyByName and setPropertyByName.
class CORVANET_CORE_EXPORT Tarlink : public PropertyWriteGate, public ClientState {
    Q_OBJECT

    // Public state filled by replies (read and writable by the application).
    Q_PROPERTY(bool bSuccess MEMBER bSuccess)
    CORVANET_STATE_FAMILY(bool, b_CD_On, bool)
    CORVANET_STATE_FAMILY(bool, b_CTS_On, bool)
    CORVANET_STATE_FAMILY(bool, b_RI_On, bool)
    CORVANET_STATE_FAMILY(bool, b_DSR_On, bool)
    CORVANET_STATE_FAMILY(QVariant, vDataReceive, ::corvanet::VariantText)
    Q_PROPERTY(QString sConnectionStatus MEMBER sConnectionStatus)
    Q_PROPERTY(QString sNumberOfPort MEMBER sNumberOfPort)
    Q_PROPERTY(qint32 vReturn MEMBER vReturn)

    // The settings, in the order of the settings list: the per-port families (cells of the
    // process-wide port settings table) and the process-wide network settings.
    CORVANET_SETTINGS(CORVANET_PORT_FAMILY_ENTRY, CORVANET_NET_PROPERTY_ENTRY)

public:
    static constexpr const char* kClassName = "Corvanet.Tarlink";

    explicit Tarlink(Host& host, QObject* container = nullptr);
    ~Tarlink() override;

    // --- Properties by name, in any letter case (for hosts and scripts) ---
    // The property's value; an invalid QVariant when the control has no property of that name.
    Q_INVOKABLE QVariant propertyByName(const QString& name) const;
    // Writes the property through Qt's property system (so settings convert as above). False
    // when the control has no such property or the property refuses the value.
    Q_INVOKABLE bool setPropertyByName(const QString& name, const QVariant& value);

    // --- Client state accessors ---
    Q_INVOKABLE QString CliGetNumberOfPort();
    Q_INVOKABLE bool CliGetb_CD_On(qint32 iPortNumber);
    Q_INVOKABLE bool CliGetb_CTS_On(qint32 iPortNumber);
    Q_INVOKABLE bool CliGetb_RI_On(qint32 iPortNumber);
    Q_INVOKABLE bool CliGetb_DSR_On(qint32 iPortNumber);
    Q_INVOKABLE QString CliGetvDataReceive(qint32 iPortNumber);

    // --- Send path and connections ---
    Q_INVOKABLE void SendTask();
    Q_INVOKABLE void SetServer();
    Q_INVOKABLE void BeServer();
    Q_INVOKABLE void SetConnect();
    Q_INVOKABLE void Connect();
    Q_INVOKABLE qint32 ConnectStatus();
    Q_INVOKABLE void DisConnect();

    // TLS for the connections this control makes or accepts from now on (see TransportOptions),
    // set before Connect, SetConnect, BeServer or SetServer; plain TCP until called. Not a
    // property: nothing is saved or shown. The files are read when connecting: a file that cannot
    // be used, a refused certificate or a failed handshake ends the attempt like any connect
    // error (the socket's Error state, its description in the error message). Throws
    // PlatformError only when the socket component carries no TLS at all.
    void setTransportOptions(const TransportOptions& options);

    // --- Client commands ---
    Q_INVOKABLE void CliOpenNthCom(qint32 Index);
    Q_INVOKABLE void CliCloseNthCom(qint32 Index);
    Q_INVOKABLE void SerialSetupReport();
    Q_INVOKABLE void CliTxDataOf(qint32 Index);      // throws ControlError for a bad Index
    Q_INVOKABLE void CliSetRTSof(qint32 Index);
    Q_INVOKABLE void CliSetDTRof(qint32 Index);
    Q_INVOKABLE void CliRxRequest(qint32 Index);
    Q_INVOKABLE void CliSignalRequest(qint32 Index); // throws ControlError for a bad Index
    Q_INVOKABLE void CliAdvSetSerialCom(qint32 Index);
    Q_INVOKABLE void CliSetSerialCom();
    Q_INVOKABLE void GetSerialSetup();
    Q_INVOKABLE QString GetNumberOfPort();

    // --- Server ---
    void ShortTimerProcedure(qint32& myIndex, QVariant& vValue);

    // --- SetProperty methods: store without notifying ---
    // Per port: SetPropertyBitsPerSecond(Index, sBaudRate) ... SetPropertySignalEnable(Index,
    // bSignalEnable), the index message for a bad Index.
    CORVANET_SETTINGS(CORVANET_SET_PROPERTY_METHOD_ENTRY, CORVANET_SETTINGS_SKIP)
    // Network: SetPropertyPortLocal, SetPropertyPortRemote, SetPropertyHostRemote,
    // SetPropertyTerminalType; no index.
    CORVANET_SETTINGS(CORVANET_SETTINGS_SKIP, CORVANET_NET_SET_PROPERTY_ENTRY)

public:
    // --- Persistence in the container's property store ---
    void InitProperties();
    void WriteProperties(PropertyStore& store);
    void ReadProperties(const PropertyStore& store); // throws ControlError on a value that does not convert

protected:
    WriteResult writeThroughGate(const QMetaProperty& property, const QVariant& value) override;
    bool event(QEvent* event) override;

private:
    // The settings behind the properties. write* converts and stores a value, then notifies the
    // host with the setting's name; a value that does not convert is refused (nothing stored,
    // nobody notified). assign* is the same for C++ callers and throws ControlError when refused.
    // The silent forms store without notifying (SetProperty methods) and throw when refused.
    QVariant portCell(PortColumn column, int row) const;
    void assignPortCell(PortColumn column, int row, const QVariant& value);
    void writePortCell(PortColumn column, int row, const QVariant& value);
    QVariant netValue(NetField field) const;
    void assignNet(NetField field, const QVariant& value);
    void writeNet(NetField field, const QVariant& value);
    void storeNetSilently(NetField field, const QVariant& value);
    void setPropertySilently(PortColumn column, const QVariant& index, const QVariant& value);
    bool checkAccessorIndex(qint32 iPortNumber);
    // The socket's data-arrival handler.
    void tcpTarlink_DataArrival(qint64 bytesTotal);

    // The programs and tests of this tree reach the parts (front/TarlinkParts.h).
    friend ControlCore& CoreOf(Tarlink& control);
    friend ServerPortEngine& ServerOf(Tarlink& control);

    Host& m_host;
    // The parts, owned here: the context first, so that it outlives the parts working on it.
    std::unique_ptr<ControlCore> m_core;
    std::unique_ptr<ConnectionManager> m_connection;
    std::unique_ptr<ServerPortEngine> m_server;
    std::unique_ptr<ClientCommands> m_client;
    std::unique_ptr<ClientReplies> m_replies;
};

} // namespace corvanet
