#pragma once

#include "core/Role.h"
#include "protocol/Catalogue.h"
#include "settings/PortSettingsTable.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <string_view>

namespace corvanet {

class BackPressure;
class Host;
class MessageDispatcher;
class SerialPort;
class Socket;
struct ClientState;

// The narrow context that the server engine, the client commands and the connection code work
// on: the serial components, the socket, the sweep timer, the host, the public state and the
// send path. It owns the components; the Tarlink front owns it and wires the events.
//
// A control's core shares what the process holds once (the role, the port settings table, the
// message buffers and the received-field slots). A server session's core (the session
// constructor) shares none of it: it carries one accepted connection, serves whatever the
// process's role, keeps a port table of its own and sends each message straight from its fields,
// so that many sessions of one process never see each other's state.
class ControlCore : public QObject {
public:
    // Serial components: one per port, then the probe that lists the available ports.
    static constexpr int kProbeComponent = protocol::kPortCount;
    static constexpr int kSerialComponents = protocol::kPortCount + 1;

    using Role = ControlRole;
    static Role currentRole() { return CurrentRole(); }

    ControlCore(Host& host, ClientState& state);
    // Makes one serial component.
    using PortMaker = std::function<std::unique_ptr<SerialPort>()>;
    // A server session's core on an accepted connection; `holder` names its client for others
    // ("a Tarlink client at 192.0.2.7:51000"); its components come from `makePort`.
    ControlCore(Host& host, ClientState& state, std::unique_ptr<Socket> connection, const QString& holder,
                const PortMaker& makePort);
    ~ControlCore() override;

    // The role this core acts in: a session's is always Server.
    Role role() const { return m_session ? Role::Server : CurrentRole(); }
    bool isSession() const { return m_session; }
    // Who holds the ports this core opens, for the other clients of the server.
    const QString& holderName() const { return m_holder; }
    // The port settings table that requests "7" write and read.
    PortSettingsTable& portTable();

    Host& host() const { return m_host; }
    ClientState& state() const { return m_state; }
    SerialPort& mscTarlink(int index) const { return *m_serial[size_t(index)]; }
    Socket& tcpTarlink() const { return *m_socket; }
    QTimer& tmrTarlink() { return m_timer; }
    BackPressure& backPressure() const { return *m_backPressure; }
    MessageDispatcher& dispatcher() const { return *m_dispatcher; }

    // Scrambles the message buffer and sends it; a failure is shown and ends the connection it
    // was meant for (through disconnectAfterFailedSend).
    void SendTask();
    // Builds a message into the shared outgoing fields and message buffer, then SendTask().
    void sendMessage(const protocol::Message& message);
    void sendMessage(protocol::Message&& message);
    // Sends port data as messages of the given kind, cut into as many messages as needed so that
    // no field holds the delimiter and no message passes the scrambler's limit.
    void sendPortData(protocol::Kind kind, const QString& data, qint32 port);
    void sendPortData(protocol::Kind kind, std::string_view bytes, qint32 port);
    // Forgets partly received text: a new connection starts a new stream.
    void resetReceiveStream();
    // Before its owner's parts are torn down: the timer stops, the failed-send callback goes, and
    // no signal of the components, the socket or the back-pressure reaches `receiver` any more.
    void detachFrom(QObject* receiver);

    // DisConnect of the front, run when a send failed.
    std::function<void()> disconnectAfterFailedSend;
    // Set where a new client may take a COM from its holder: run before opening a held COM.
    std::function<void(int com)> takeOverCom;

private:
    ControlCore(Host& host, ClientState& state, std::unique_ptr<Socket> socket, bool session, const QString& holder,
                const PortMaker& makePort);
    // Scrambles the joined text and hands it to the socket; a failure is told and ends the
    // connection it was meant for.
    void sendText(const std::string& text);

    Host& m_host;
    ClientState& m_state;
    std::array<std::unique_ptr<SerialPort>, kSerialComponents> m_serial;
    std::unique_ptr<Socket> m_socket;
    QTimer m_timer;
    std::unique_ptr<MessageDispatcher> m_dispatcher;
    std::unique_ptr<BackPressure> m_backPressure;
    bool m_session = false;
    QString m_holder;
    PortSettingsTable m_sessionTable; // a session's own; a control's table is the process's
};

} // namespace corvanet
