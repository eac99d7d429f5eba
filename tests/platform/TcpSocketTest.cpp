// The TCP socket component over real loopback connections: listening and accepting the way the
// control does it, connecting, data in both directions, refusals, failures and the peer's close.

#include "corvanet/PlatformError.h"
#include "platform/TcpSocket.h"

#include "support/RawConnection.h"
#include "support/Wait.h"
#include "support/RowName.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <memory>

using corvanet::PlatformError;
using corvanet::Socket;
using corvanet::TcpSocket;
using testsupport::settle;
using testsupport::waitUntil;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

const QString kLoopback = QStringLiteral("127.0.0.1");

// What one socket announced, in order.
struct Recorder {
    QList<int> states;
    QList<qintptr> requests;
    QList<int> errorNumbers;
    QStringList errorTexts;
    QList<int> stateAtError;
    QByteArray received;

    // readOnArrival: read the data in the dataArrival handler, as the control does.
    void attach(TcpSocket& socket, bool readOnArrival = true)
    {
        QObject::connect(&socket, &Socket::stateChanged, &socket, [this](int state) { states.append(state); });
        QObject::connect(&socket, &Socket::connectionRequest, &socket,
                         [this](qintptr id) { requests.append(id); });
        QObject::connect(&socket, &Socket::error, &socket, [this, &socket](int number, const QString& text) {
            errorNumbers.append(number);
            errorTexts.append(text);
            stateAtError.append(socket.state());
        });
        if (readOnArrival)
            QObject::connect(&socket, &Socket::dataArrival, &socket,
                             [this, &socket](qint64) { received.append(socket.getData()); });
    }
};

// The connection-request handler of the control: close, then accept on the same socket.
void acceptLikeTheControl(TcpSocket& server)
{
    QObject::connect(&server, &Socket::connectionRequest, &server, [&server](qintptr id) {
        if (server.state() != Socket::Closed)
            server.close();
        server.accept(id);
    });
}

// A port nobody listens on (bound once by the system, then released).
quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

QByteArray allByteValues()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

QByteArray countingBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

class TcpSocketTest : public ::testing::Test {
protected:
    // Listens on a port the system picks, on loopback only; returns that port.
    quint16 startServer()
    {
        server.setBindAddress(kLoopback);
        server.setLocalPort(0);
        server.listen();
        return quint16(server.localPort());
    }

    void connectClient(const QString& host, quint16 port)
    {
        client.setRemoteHost(host);
        client.setRemotePort(port);
        client.connectToRemote();
    }

    // A server that accepted the client, both connected.
    void connectPair(bool clientReadsOnArrival = true)
    {
        serverLog.attach(server);
        clientLog.attach(client, clientReadsOnArrival);
        acceptLikeTheControl(server);
        port = startServer();
        connectClient(kLoopback, port);
        ASSERT_TRUE(waitUntil([&] {
            return server.state() == Socket::Connected && client.state() == Socket::Connected;
        }));
    }

    Recorder serverLog;
    Recorder clientLog;
    TcpSocket server;
    TcpSocket client;
    quint16 port = 0;
};

// --- Connecting ----------------------------------------------------------------------------

struct ConnectCase {
    const char* name;
    QString host;
    QList<int> clientStates;
};

class TcpConnect : public TcpSocketTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(TcpConnect, ServerAcceptsOnTheListeningSocketAndBothAreConnected)
{
    const ConnectCase& row = GetParam();
    serverLog.attach(server);
    clientLog.attach(client);
    acceptLikeTheControl(server);

    port = startServer();
    EXPECT_EQ(server.state(), Socket::Listening);
    EXPECT_NE(port, 0) << "local port 0 means any port; localPort() reports the one bound";

    connectClient(row.host, port);
    // Connecting returns at once. A name Qt has resolved before is resolved inside the call.
    EXPECT_TRUE(client.state() == row.clientStates.first() || client.state() == Socket::Connecting)
        << "state " << client.state();

    ASSERT_TRUE(waitUntil([&] { return server.state() == Socket::Connected && client.state() == Socket::Connected; }));
    ASSERT_TRUE(waitUntil([&] { return clientLog.states.size() == row.clientStates.size() && serverLog.states.size() == 3; }));
    EXPECT_EQ(clientLog.states, row.clientStates);
    EXPECT_EQ(serverLog.states, (QList<int>{Socket::Listening, Socket::Closed, Socket::Connected}));
    EXPECT_EQ(serverLog.requests.size(), 1);
    EXPECT_EQ(server.heldRequestCount(), 0);
    EXPECT_TRUE(clientLog.errorNumbers.isEmpty());
    EXPECT_TRUE(serverLog.errorNumbers.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Tcp, TcpConnect,
                         ::testing::Values(
                             ConnectCase{"LiteralAddress", kLoopback, {Socket::Connecting, Socket::Connected}},
                             ConnectCase{"HostName", QStringLiteral("localhost"),
                                         {Socket::ResolvingHost, Socket::Connecting, Socket::Connected}}),
                         testsupport::RowName());

// --- Data ----------------------------------------------------------------------------------

struct TransferCase {
    const char* name;
    bool toServer;
    std::function<QList<QByteArray>()> sends;
};

class TcpTransfer : public TcpSocketTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TcpTransfer, EveryByteArrivesInOrder)
{
    const TransferCase& row = GetParam();
    connectPair();
    TcpSocket& sender = row.toServer ? client : server;
    const QByteArray& received = row.toServer ? serverLog.received : clientLog.received;

    QByteArray expected;
    for (const QByteArray& chunk : row.sends()) {
        sender.sendData(chunk);
        expected += chunk;
    }
    ASSERT_TRUE(waitUntil([&] { return received.size() >= expected.size(); }, 20000))
        << "received " << received.size() << " of " << expected.size() << " bytes";
    settle(20);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "bytes differ or are out of order";
}

INSTANTIATE_TEST_SUITE_P(
    Tcp, TcpTransfer,
    ::testing::Values(
        TransferCase{"AllByteValuesToServer", true, [] { return QList<QByteArray>{allByteValues()}; }},
        TransferCase{"AllByteValuesToClient", false, [] { return QList<QByteArray>{allByteValues()}; }},
        TransferCase{"OneMiBToServer", true, [] { return QList<QByteArray>{countingBytes(1 << 20)}; }},
        TransferCase{"OneMiBToClient", false, [] { return QList<QByteArray>{countingBytes(1 << 20)}; }},
        TransferCase{"ManyTinySendsToServer", true,
                     [] {
                         QList<QByteArray> sends;
                         for (int i = 0; i < 2000; ++i)
                             sends.append(QByteArray::number(i) + ';');
                         return sends;
                     }}),
    testsupport::RowName());

TEST_F(TcpSocketTest, SecondClientIsRefusedAndTheFirstIsUndisturbed)
{
    connectPair();
    QTcpSocket intruder;
    bool refused = false;
    QObject::connect(&intruder, &QAbstractSocket::errorOccurred, [&](QAbstractSocket::SocketError e) {
        refused = e == QAbstractSocket::ConnectionRefusedError;
    });
    intruder.connectToHost(kLoopback, port);
    ASSERT_TRUE(waitUntil([&] { return refused; }));

    EXPECT_EQ(serverLog.requests.size(), 1);
    EXPECT_EQ(server.state(), Socket::Connected);
    client.sendData("ping");
    server.sendData("pong");
    ASSERT_TRUE(waitUntil([&] { return serverLog.received == "ping" && clientLog.received == "pong"; }));
}

// --- Refusals ------------------------------------------------------------------------------

enum class Setup { Closed, Listening, Connected };

struct RefusalCase {
    const char* name;
    Setup setup;
    std::function<void(TcpSocket&)> step;
};

class TcpRefusal : public TcpSocketTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TcpRefusal, StepIsRefusedAndTheStateKept)
{
    const RefusalCase& row = GetParam();
    TcpSocket fresh;
    TcpSocket* subject = &fresh;
    if (row.setup == Setup::Listening) {
        startServer();
        subject = &server;
    } else if (row.setup == Setup::Connected) {
        connectPair();
        subject = &client;
    }
    const int before = subject->state();
    const qint32 portBefore = subject->localPort();

    EXPECT_THROW(row.step(*subject), PlatformError);
    EXPECT_EQ(subject->state(), before);
    EXPECT_EQ(subject->localPort(), portBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Tcp, TcpRefusal,
    ::testing::Values(
        RefusalCase{"ListenWhileListening", Setup::Listening, [](TcpSocket& s) { s.listen(); }},
        RefusalCase{"SetLocalPortWhileListening", Setup::Listening, [](TcpSocket& s) { s.setLocalPort(1234); }},
        RefusalCase{"SetBindAddressWhileListening", Setup::Listening, [](TcpSocket& s) { s.setBindAddress({}); }},
        RefusalCase{"ConnectWhileListening", Setup::Listening,
                    [](TcpSocket& s) {
                        s.setRemoteHost(kLoopback);
                        s.setRemotePort(1234);
                        s.connectToRemote();
                    }},
        RefusalCase{"SendWhileListening", Setup::Listening, [](TcpSocket& s) { s.sendData("x"); }},
        RefusalCase{"SendWhenClosed", Setup::Closed, [](TcpSocket& s) { s.sendData("x"); }},
        RefusalCase{"AcceptUnknownRequest", Setup::Closed, [](TcpSocket& s) { s.accept(4242); }},
        RefusalCase{"LocalPortAboveRange", Setup::Closed, [](TcpSocket& s) { s.setLocalPort(65536); }},
        RefusalCase{"LocalPortNegative", Setup::Closed, [](TcpSocket& s) { s.setLocalPort(-1); }},
        RefusalCase{"BindAddressNotAnAddress", Setup::Closed,
                    [](TcpSocket& s) { s.setBindAddress(QStringLiteral("not an address")); }},
        RefusalCase{"ConnectWithoutHost", Setup::Closed,
                    [](TcpSocket& s) {
                        s.setRemotePort(1234);
                        s.connectToRemote();
                    }},
        RefusalCase{"ConnectToPortZero", Setup::Closed,
                    [](TcpSocket& s) {
                        s.setRemoteHost(kLoopback);
                        s.setRemotePort(0);
                        s.connectToRemote();
                    }},
        RefusalCase{"ListenWhileConnected", Setup::Connected, [](TcpSocket& s) { s.listen(); }},
        RefusalCase{"SetLocalPortWhileConnected", Setup::Connected, [](TcpSocket& s) { s.setLocalPort(1234); }},
        RefusalCase{"ConnectWhileConnected", Setup::Connected, [](TcpSocket& s) { s.connectToRemote(); }}),
    testsupport::RowName());

TEST_F(TcpSocketTest, ListenOnATakenPortIsRefusedWithTheSystemsReason)
{
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    server.setBindAddress(kLoopback);
    const quint16 taken = occupant.serverPort();
    server.setLocalPort(taken);

    try {
        server.listen();
        FAIL() << "listen on a taken port succeeded";
    } catch (const PlatformError& e) {
        EXPECT_NE(QString::fromStdString(e.what()).indexOf(u"in use", 0, Qt::CaseInsensitive), -1) << e.what();
    }
    EXPECT_EQ(server.state(), Socket::Closed);

    occupant.close();
    server.listen();
    EXPECT_EQ(server.state(), Socket::Listening);
    EXPECT_EQ(server.localPort(), taken) << "a refused listen leaves the socket usable";
}

// --- Failures ------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::function<QString()> host;
    bool closedPort; // the port: one nobody listens on, or any
    int stateAfterCall;
    int number;
    const char* descriptionHas;
};

class TcpConnectFailure : public TcpSocketTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TcpConnectFailure, ComesAsAnErrorEventAndTheHandlerMayClose)
{
    const FailureCase& row = GetParam();
    clientLog.attach(client);
    // The control's error handler: show the description, then close the socket.
    QObject::connect(&client, &Socket::error, &client, [this] { client.close(); });

    connectClient(row.host(), row.closedPort ? unusedPort() : 80);
    EXPECT_EQ(client.state(), row.stateAfterCall);
    EXPECT_TRUE(clientLog.errorNumbers.isEmpty()) << "no event inside the call";

    ASSERT_TRUE(waitUntil([&] { return !clientLog.errorNumbers.isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return clientLog.states.endsWith(Socket::Closed); }));
    settle(20);
    EXPECT_EQ(clientLog.errorNumbers, QList<int>{row.number});
    EXPECT_EQ(clientLog.stateAtError, QList<int>{Socket::Error});
    EXPECT_NE(clientLog.errorTexts.value(0).indexOf(QLatin1String(row.descriptionHas), 0, Qt::CaseInsensitive), -1)
        << clientLog.errorTexts.value(0).toStdString();
    EXPECT_EQ(clientLog.states.first(), row.stateAfterCall);
    EXPECT_EQ(clientLog.states.mid(clientLog.states.size() - 2), (QList<int>{Socket::Error, Socket::Closed}));
    EXPECT_EQ(client.state(), Socket::Closed);
}

INSTANTIATE_TEST_SUITE_P(
    Tcp, TcpConnectFailure,
    ::testing::Values(FailureCase{"ClosedPort", [] { return kLoopback; }, true, Socket::Connecting, 10061, "refused"},
                      FailureCase{"InvalidDottedAddress", [] { return QStringLiteral("999.999.999.999"); }, false,
                                  Socket::ResolvingHost, 11001, "999.999.999.999"}),
    testsupport::RowName());

// --- Closing -------------------------------------------------------------------------------

TEST_F(TcpSocketTest, PeerCloseLeavesTheReceivedBytesReadable)
{
    connectPair(/*clientReadsOnArrival=*/false);
    server.sendData("last words");
    server.close();
    EXPECT_EQ(server.state(), Socket::Closed);

    ASSERT_TRUE(waitUntil([&] { return client.state() == Socket::PeerClosing; }));
    EXPECT_EQ(client.getData(), QByteArray("last words"));
    EXPECT_EQ(client.getData(), QByteArray());
    EXPECT_THROW(client.sendData("too late"), PlatformError);
    EXPECT_TRUE(clientLog.errorNumbers.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return clientLog.states.endsWith(Socket::PeerClosing); }));

    client.close();
    EXPECT_EQ(client.state(), Socket::Closed);
}

TEST_F(TcpSocketTest, CloseAnnouncesTheNewStateOnlyAfterReturning)
{
    startServer();
    QList<int> seen;
    QObject::connect(&server, &Socket::stateChanged, &server, [&](int s) { seen.append(s); });
    ASSERT_TRUE(waitUntil([&] { return seen == QList<int>{Socket::Listening}; }));

    server.close();
    EXPECT_EQ(server.state(), Socket::Closed);
    EXPECT_EQ(seen, QList<int>{Socket::Listening}) << "stateChanged must not run inside close()";
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.last(), int(Socket::Closed));
}

TEST_F(TcpSocketTest, ARequestIsHeldUntilAcceptedAndItsEarlyBytesAreDelivered)
{
    serverLog.attach(server);
    port = startServer();
    QTcpSocket peer;
    peer.connectToHost(kLoopback, port);
    ASSERT_TRUE(waitUntil([&] { return peer.state() == QAbstractSocket::ConnectedState; }));
    peer.write("early");
    ASSERT_TRUE(waitUntil([&] { return serverLog.requests.size() == 1; }));
    settle(50); // let "early" reach the held connection
    EXPECT_EQ(server.state(), Socket::Listening) << "an announced request does not end listening";

    server.close();
    server.accept(serverLog.requests.first());
    EXPECT_EQ(server.state(), Socket::Connected);
    ASSERT_TRUE(waitUntil([&] { return serverLog.received == "early"; }));

    server.sendData("reply");
    ASSERT_TRUE(waitUntil([&] { return peer.bytesAvailable() == 5; }));
    EXPECT_EQ(peer.readAll(), QByteArray("reply"));
}

TEST_F(TcpSocketTest, AcceptingOneRequestDropsTheOthers)
{
    serverLog.attach(server);
    port = startServer();
    QTcpSocket first;
    QTcpSocket second;
    first.connectToHost(kLoopback, port);
    ASSERT_TRUE(waitUntil([&] { return serverLog.requests.size() == 1; }));
    second.connectToHost(kLoopback, port);
    ASSERT_TRUE(waitUntil([&] { return serverLog.requests.size() == 2; }));
    EXPECT_EQ(server.heldRequestCount(), 2);

    server.close();
    server.accept(serverLog.requests.first());
    EXPECT_EQ(server.heldRequestCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(first.state(), QAbstractSocket::ConnectedState);
    EXPECT_THROW(server.accept(serverLog.requests.last()), PlatformError);
}

// A client the system let in while the server accepted another one: in the system's backlog when
// listening ended, or still held. It must not be reset: it waits for the next listening, and is
// served then, or refused with an orderly close when none comes in time.
class TcpSocketBehindAnAccept : public TcpSocketTest {
protected:
    // The control's handler, with `behind` connecting (and sending) after the first request was
    // announced and before it is accepted, so that it sits in the system's backlog as
    // listening ends.
    void acceptWithAClientBehind()
    {
        serverLog.attach(server);
        port = startServer();
        QObject::connect(&server, &Socket::connectionRequest, &server, [this](qintptr id) {
            if (!behind) {
                behind = std::make_unique<testsupport::RawConnection>(port);
                behind->send("early bytes");
            }
            server.close();
            server.accept(id);
        });
        first.connectToHost(kLoopback, port);
        ASSERT_TRUE(waitUntil([&] { return server.state() == Socket::Connected; }));
        ASSERT_TRUE(behind && behind->isOpen()) << behind->errorText().toStdString();
        EXPECT_EQ(server.waitingRequestCount(), 1);
    }

    QTcpSocket first;
    std::unique_ptr<testsupport::RawConnection> behind;
};

TEST_F(TcpSocketBehindAnAccept, IsServedWhenTheAcceptedOneLeavesAndListeningStartsAgain)
{
    acceptWithAClientBehind();
    first.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return server.state() == Socket::PeerClosing; }));
    server.close();
    server.setLocalPort(port);
    server.listen();
    ASSERT_TRUE(waitUntil([&] { return server.state() == Socket::Connected && serverLog.requests.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return serverLog.received == "early bytes"; })) << serverLog.received.toStdString();
    server.sendData("reply");
    waitUntil([&] { return behind->receive(5, 0).size() == 5 || !behind->isOpen(); });
    EXPECT_EQ(behind->receive(5, 0), QByteArray("reply"))
        << testsupport::RawConnection::describe(behind->ending());
}

TEST_F(TcpSocketBehindAnAccept, IsRefusedInOrderWhenNoListeningComesInTime)
{
    acceptWithAClientBehind();
    // (The server runs in this event loop.)
    waitUntil([&] { return !behind->receive(1, 0).isEmpty() || !behind->isOpen(); }, TcpSocket::kWaitingRequestMs + 5000);
    EXPECT_EQ(behind->receive(1, 0), QByteArray());
    EXPECT_EQ(behind->ending(), testsupport::RawConnection::Ending::Closed)
        << testsupport::RawConnection::describe(behind->ending());
    EXPECT_EQ(server.waitingRequestCount(), 0);
    EXPECT_EQ(server.state(), Socket::Connected) << "the accepted connection is undisturbed";
}

TEST_F(TcpSocketTest, ServerListensAgainOnTheSamePortForTheNextClient)
{
    connectPair();
    client.close();
    ASSERT_TRUE(waitUntil([&] { return server.state() == Socket::PeerClosing; }));
    EXPECT_THROW(server.listen(), PlatformError) << "listening again needs a close first";

    server.close();
    server.setLocalPort(port);
    server.listen();
    EXPECT_EQ(server.localPort(), port);
    TcpSocket next;
    next.setRemoteHost(kLoopback);
    next.setRemotePort(port);
    next.connectToRemote();
    ASSERT_TRUE(waitUntil([&] { return server.state() == Socket::Connected && next.state() == Socket::Connected; }));
    EXPECT_EQ(serverLog.requests.size(), 2);
}

// --- Back-pressure ---------------------------------------------------------------------------

TEST_F(TcpSocketTest, PausedReadingLeavesTheBytesWithTheSystemSoTheSenderWaits)
{
    connectPair();
    int sentSignals = 0;
    QObject::connect(&client, &Socket::bytesSent, &client, [&sentSignals] { ++sentSignals; });
    server.setReadingPaused(true);
    EXPECT_TRUE(server.readingPaused());

    // More than the two systems' buffers hold: the rest waits at the sender.
    const QByteArray data = countingBytes(24 * 1024 * 1024);
    client.sendData(data);
    settle(300);
    EXPECT_EQ(serverLog.received.size(), 0);
    EXPECT_GT(client.bytesToSend(), 0);

    server.setReadingPaused(false);
    ASSERT_TRUE(waitUntil([&] { return serverLog.received.size() >= data.size(); }, 30000));
    EXPECT_TRUE(serverLog.received == data) << "the bytes differ";
    EXPECT_EQ(client.bytesToSend(), 0);
    EXPECT_GT(sentSignals, 0);
}

} // namespace
