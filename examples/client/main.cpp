// corvanet-client: uses a serial port of another computer through its tarlink server.
//
//     corvanet-client HOST PORT COM TEXT
//
// Connects to the server at HOST:PORT, opens its COM port at 9600 baud, sends TEXT, prints what
// the port receives for two seconds, then closes the port and disconnects.
// Exit codes: 0 done, 1 could not connect, 2 bad arguments.
#include <corvanet/ConsoleHost.h>
#include <corvanet/ControlFactory.h>
#include <corvanet/Tarlink.h>
#include <corvanet/Version.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kConnected = 7; // socket states as ConnectStatus() reports them
constexpr int kError = 9;

// Lets the event loop run until done() holds or the time is up.
bool runUntil(const std::function<bool()>& done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool portOk = false, comOk = false;
    const int port = args.value(2).toInt(&portOk);
    const int com = args.value(3).toInt(&comOk);
    if (args.size() != 5 || !portOk || !comOk) {
        std::fprintf(stderr, "usage: corvanet-client HOST PORT COM TEXT (Corvanet %s)\n", corvanet::VersionString());
        return 2;
    }

    corvanet::ConsoleHost host; // headless: message boxes become lines on stderr
    std::unique_ptr<corvanet::Tarlink> link(corvanet::CreateControl(QStringLiteral("Corvanet.Tarlink"), nullptr, &host));
    link->InitProperties();
    link->setTerminalType(QStringLiteral("Client"));
    link->setHostRemote(args[1]);
    link->setPortRemote(port);
    link->Connect();
    const auto settled = [&] { return link->ConnectStatus() == kConnected || link->ConnectStatus() == kError; };
    if (!runUntil(settled, 5000) || link->ConnectStatus() != kConnected) {
        std::fprintf(stderr, "corvanet-client: could not connect to %s:%d\n", qPrintable(args[1]), port);
        return 1;
    }

    // Remote port 0 of this control is the server's COM port `com`.
    link->SetPropertyCommPort(0, com);
    link->SetPropertyBitsPerSecond(0, QStringLiteral("9600"));
    link->SetPropertyRxData(0, true);
    link->CliSetSerialCom();
    link->CliOpenNthCom(0);
    link->CliRxRequest(0);
    link->SetPropertyTxData(0, args[4]);
    link->CliTxDataOf(0);

    QString received;
    runUntil([&] { received += link->CliGetvDataReceive(0); return false; }, 2000);
    std::printf("%s\n", received.toLatin1().constData());

    link->CliCloseNthCom(0);
    runUntil([] { return false; }, 100); // let the close request leave
    link->DisConnect();
    return 0;
}
