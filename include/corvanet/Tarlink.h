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
//
// A client program (examples/client is one, in full). Nothing arrives unless the program's event
// loop runs (QCoreApplication::exec, or processEvents while it waits). The calls, in order:
//   1. CreateControl(kClassName, container, &host), then InitProperties() (or ReadProperties).
//   2. setTerminalType("Client"), setHostRemote(host), setPortRemote(port), and
//      setTransportOptions for TLS. The role and all settings are process-wide: every control
//      of the process shares them, and the control loaded or initialised last sets them.
//   3. Connect() (SetConnect shows the client setup dialog first). It returns at once; wait
//      until ConnectStatus() is 7, or until a message box tells of a failure (below).
//   4. For each remote port Index (0 to 15) used: SetPropertyCommPort(Index, n) names the
//      server's COMn (3 unless set); SetPropertyBitsPerSecond, ...DataBits, ...Parity,
//      ...StopBits and ...FlowControl its line. Then CliSetSerialCom(), which sends the settings
//      of all 16 ports at once. It is needed: until the server has it, every remote port
//      stands for the server's COM1.
//   5. CliOpenNthCom(Index).
//   6. SetPropertyRxData(Index, true) and CliRxRequest(Index): needed to receive anything,
//      since the server reports only the ports whose receive reports are on. For line changes,
//      SetPropertySignalEnable(Index, true) and CliSignalRequest(Index).
//   7. SetPropertyTxData(Index, text) and CliTxDataOf(Index) send; CliGetvDataReceive(Index)
//      hands over what has arrived since it was last called (bytes as Latin-1 text) and empties
//      it; CliGetb_CTS_On(Index) and its kin read the lines last reported. SetPropertySetDTR or
//      ...SetRTS and CliSetDTRof(Index) or CliSetRTSof(Index) set the server's output lines.
//   8. CliCloseNthCom(Index), then DisConnect().
//
// No answer means success. Setup, open, close, transmit, DTR, RTS and the report switches are
// not answered when they succeed; a refused setup or open is answered at once, in a message box. To know that an
// open went through, ask for something that is answered after it: the server carries requests
// out in order, so once the answer to GetNumberOfPort() (the COM numbers the server could open
// now, such as "2 5 ", in sNumberOfPort; CliGetNumberOfPort reads it) has arrived, whatever the
// server had to say about the requests sent before it has arrived too. bSuccess is the server's
// record of its own last port operation; no answer changes a client's.
//
// ConnectStatus() is the socket's state, also kept in words in sConnectionStatus:
//   0 "Closed": not connected: before Connect, after DisConnect, and after a failure.
//   4 "Resolving host", 6 "Connecting": Connect is under way.
//   7 "Connected": requests can be sent.
//   8 "Peer is closing the connection": the server ended the connection (it stopped, replaced
//     this client, or went away). It stays so until DisConnect, or Connect, which closes it
//     first; a request sent meanwhile fails as below.
//   9 "Error": from a failure until its message box has closed; the control then closes the
//     socket, so a program that looks afterwards reads 0.
//   2 "Listening" is a server's; 1 "Open", 3 "Connection pending" and 5 "Host resolved" are
//     never reported.
//
// Errors reach the program only through its Host's messageBox (ConsoleHost writes each as a log
// line; a program that acts on them gives the control a Host of its own that keeps them):
//   - a failed connect (refused, no such host, TLS refused) or a connection that fails other
//     than by the server closing it: "Error has occur: ", a carriage return,
//     "Description: " and the socket's words (such as "Connection refused (HOST port N)");
//     then the socket is closed;
//   - a request sent while not connected: "This Terminal or the other terminal is not connected
//     OR", a carriage return, "This Terminal or the other terminal was disconnected"; then the
//     control disconnects;
//   - a refused setup or open: "The port is not available! ", a carriage return, and the
//     server's reason ("COM3 (port 0) open refused: ..."), or, from a server that gives none,
//     "It may be used by the other application" and "Please try different port!";
//   - what the server tells while the port is in use or being opened, each in a box of its own:
//     a COM held by another client ("COM3 is held by a Tarlink client at ADDR: not opened"),
//     a device lost or back, a port taken over, this client replaced, the server stopping or
//     full, and on a COM several clients share, its settings changed by another client or this
//     client dropped for reading too slowly;
//   - an Index outside 0 to 15: a message naming the range (CliTxDataOf and CliSignalRequest
//     throw ControlError instead).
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
