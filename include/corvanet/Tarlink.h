#pragma once

#include "corvanet/Export.h"
#include "client/ClientState.h"
#include "core/TarlinkPropertyMacros.h"
#include "protocol/Catalogue.h"
#include "settings/PortColumns.h"
#include "settings/PortSettingsTable.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <array>
#include <memory>

namespace corvanet {

class Host;
class PropertyStore;
class SerialPort;
class Socket;
class ClientCommands;
class ConnectionManager;
class MessageDispatcher;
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
class CORVANET_CORE_EXPORT Tarlink : public QObject, public ClientState {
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

    // Per-port settings (the process-wide port settings table).
    CORVANET_PORT_FAMILY(QString, BitsPerSecond)
    CORVANET_PORT_FAMILY(QString, DataBits)
    CORVANET_PORT_FAMILY(QString, Parity)
    CORVANET_PORT_FAMILY(QString, StopBits)
    CORVANET_PORT_FAMILY(QString, FlowControl)
    CORVANET_PORT_FAMILY(qint32, ComPort)
    CORVANET_PORT_FAMILY(QVariant, TxData)
    CORVANET_PORT_FAMILY(bool, RxData)
    CORVANET_PORT_FAMILY(qint32, InputBuffer)
    CORVANET_PORT_FAMILY(qint32, OutputBuffer)
    CORVANET_PORT_FAMILY(qint32, InputLength)
    CORVANET_PORT_FAMILY(bool, SetDTR)
    CORVANET_PORT_FAMILY(bool, SetRTS)

    // Network settings (process-wide).
    Q_PROPERTY(qint32 NumConnection READ NumConnection WRITE setNumConnection)
    Q_PROPERTY(qint32 PortLocal READ PortLocal WRITE setPortLocal)
    Q_PROPERTY(qint32 PortRemote READ PortRemote WRITE setPortRemote)
    Q_PROPERTY(QString HostRemote READ HostRemote WRITE setHostRemote)
    Q_PROPERTY(QString TerminalType READ TerminalType WRITE setTerminalType)

    CORVANET_PORT_FAMILY(bool, SignalEnable)

public:
    static constexpr const char* kClassName = "Corvanet.Tarlink";

    explicit Tarlink(Host& host, QObject* container = nullptr);
    ~Tarlink() override;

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

    // --- SetProperty methods: store without notifying; index message for a bad Index ---
    CORVANET_SET_PROPERTY_METHOD(SetPropertyBitsPerSecond, QString, sBaudRate, BitsPerSecond)
    CORVANET_SET_PROPERTY_METHOD(SetPropertyDataBits, QString, sDataBit, DataBits)
    CORVANET_SET_PROPERTY_METHOD(SetPropertyParity, QString, sParity, Parity)
    CORVANET_SET_PROPERTY_METHOD(SetPropertyStopBits, QString, sStopBits, StopBits)
    CORVANET_SET_PROPERTY_METHOD(SetPropertyFlowControl, QString, sFlowControl, FlowControl)
    CORVANET_SET_PROPERTY_METHOD(SetPropertyCommPort, qint32, iCommunicationPort, ComPort)
    CORVANET_SET_PROPERTY_METHOD(SetPropertyTxData, QString, vTxValue, TxData)
    CORVANET_SET_PROPERTY_METHOD(SetPropertyRxData, bool, bRxEnable, RxData)
    CORVANET_SET_PROPERTY_METHOD(SetPropertyInputBuffer, qint32, iInputBuffer, InputBuffer)
    CORVANET_SET_PROPERTY_METHOD(SetPropertyOutputBuffer, qint32, iOutputBuffer, OutputBuffer)
    CORVANET_SET_PROPERTY_METHOD(SetPropertyInputLength, qint32, iInputLength, InputLength)
    CORVANET_SET_PROPERTY_METHOD(SetPropertySetDTR, bool, bSetDTR, SetDTR)
    CORVANET_SET_PROPERTY_METHOD(SetPropertySetRTS, bool, bSetRTS, SetRTS)
    CORVANET_SET_PROPERTY_METHOD(SetPropertySignalEnable, bool, bSignalEnable, SignalEnable)

public:
    Q_INVOKABLE void SetPropertyPortLocal(qint32 lPortLocal);
    Q_INVOKABLE void SetPropertyPortRemote(qint32 lPortRemote);
    Q_INVOKABLE void SetPropertyHostRemote(const QString& sIPAddress);
    Q_INVOKABLE void SetPropertyTerminalType(const QString& sTerminalType);

    // --- Persistence in the container's property store ---
    void InitProperties();
    void WriteProperties(PropertyStore& store);
    void ReadProperties(const PropertyStore& store); // throws ControlError on a value that does not convert

    // --- Network property accessors ---
    qint32 NumConnection() const;
    void setNumConnection(qint32 value);
    qint32 PortLocal() const;
    void setPortLocal(qint32 value);
    qint32 PortRemote() const;
    void setPortRemote(qint32 value);
    QString HostRemote() const;
    void setHostRemote(const QString& value);
    QString TerminalType() const;
    void setTerminalType(const QString& value);

    // --- For the control's own parts (not the application's interface) ---
    enum class Role { Server, Client, Empty, Other };
    static Role currentRole(); // TerminalType read now

    Host& host() const { return m_host; }
    SerialPort& mscTarlink(int index) const { return *m_serial[size_t(index)]; }
    Socket& tcpTarlink() const { return *m_socket; }
    QTimer& tmrTarlink() { return m_timer; }
    ServerPortEngine& server() const { return *m_server; }

    // Builds a message into the shared outgoing fields and message buffer, then SendTask().
    void sendMessage(const protocol::Message& message);
    // Sends port data with the given code ("2"), cut into as many messages as needed so that
    // no field holds the delimiter and no message passes the scrambler's limit.
    void sendPortData(const char* code, const QString& data, qint32 port);

    // The socket's data-arrival handler.
    void tcpTarlink_DataArrival(qint64 bytesTotal);
    // Forgets partly received text: a new connection starts a new stream.
    void resetReceiveStream();

private:
    QVariant portCell(PortColumn column, int row) const;
    void setPortCell(PortColumn column, int row, const QVariant& value, const char* propertyName);
    void setPropertySilently(PortColumn column, qint32 index, const QVariant& value);
    bool checkAccessorIndex(qint32 iPortNumber);
    template <typename Value>
    void setNetSetting(Value NetSettings::*field, const Value& value, const char* propertyName);

    Host& m_host;
    std::array<std::unique_ptr<SerialPort>, 17> m_serial;
    std::unique_ptr<Socket> m_socket;
    QTimer m_timer;
    std::unique_ptr<MessageDispatcher> m_dispatcher;
    std::unique_ptr<ConnectionManager> m_connection;
    std::unique_ptr<ServerPortEngine> m_server;
    std::unique_ptr<ClientCommands> m_client;
};

} // namespace corvanet
