// corvanet-client: uses a serial port of another computer through its tarlink server.
//
//     corvanet-client HOST PORT COM TEXT
//
// Connects to the server at HOST:PORT, opens its COM port at 9600 baud, sends TEXT, prints what
// the port receives for two seconds, then closes the port and disconnects.
// Exit codes: 0 done, 1 could not connect, 2 bad arguments, 3 the server did not open the COM
// (not served, held by another client, no device) or told of a failure while it was in use.
//
// The control tells a program of a failure only through its host's message boxes: this program's
// host keeps them, and every box shown is a failure here (a client that runs well sees none).
#include <corvanet/ConsoleHost.h>
#include <corvanet/ControlFactory.h>
#include <corvanet/Tarlink.h>
#include <corvanet/Version.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kConnected = 7; // ConnectStatus() of a connection in use

// A headless host that keeps the control's messages for the program to say.
class ReportingHost : public corvanet::ConsoleHost {
public:
    int messageBox(const QString& text, int style, const QString& /*title*/) override
    {
        QStringList lines = text.split(u'\r', Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = line.trimmed();
        messages << lines.join(QStringLiteral(" / "));
        return firstButton(style);
    }

    // The messages so far on one line, and forgets them.
    QString take()
    {
        const QString said = messages.join(QStringLiteral(" / "));
        messages.clear();
        return said;
    }

    QStringList messages;
};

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

    ReportingHost host;
    std::unique_ptr<corvanet::Tarlink> link(corvanet::CreateControl(QStringLiteral("Corvanet.Tarlink"), nullptr, &host));
    link->InitProperties();
    link->setTerminalType(QStringLiteral("Client"));
    link->setHostRemote(args[1]);
    link->setPortRemote(port);

    // Connect returns at once. The connection is made when ConnectStatus() says 7; a failure
    // (refused, no such host, unreachable) arrives as a message box, after which the control has
    // closed its socket again. Only a host that never answers leaves us waiting for the bound.
    link->Connect();
    const bool connected = runUntil([&] { return link->ConnectStatus() == kConnected || !host.messages.isEmpty(); },
                                    15000);
    if (!connected || link->ConnectStatus() != kConnected) {
        std::fprintf(stderr, "corvanet-client: could not connect to %s:%d: %s\n", qPrintable(args[1]), port,
                     connected ? qPrintable(host.take()) : "no answer within 15 s");
        return 1;
    }

    // Remote port 0 of this control is the server's COM port `com`.
    link->SetPropertyCommPort(0, com);
    link->SetPropertyBitsPerSecond(0, QStringLiteral("9600"));
    link->SetPropertyRxData(0, true);
    link->CliSetSerialCom();
    link->CliOpenNthCom(0);
    link->CliRxRequest(0);

    // A successful open is not answered; a refused one is, at once, in one or two message boxes.
    // The server carries requests out in order, so once it has answered a port listing asked
    // after the open, whatever it had to say about the setup and the open has arrived.
    const QString asked = QStringLiteral("(asked)"); // never a listing's text: those are numbers
    link->sNumberOfPort = asked;
    link->GetNumberOfPort();
    runUntil([&] { return link->sNumberOfPort != asked || link->ConnectStatus() != kConnected; }, 15000);
    if (!host.messages.isEmpty() || link->ConnectStatus() != kConnected) {
        const QString why = host.messages.isEmpty() ? QStringLiteral("the connection ended") : host.take();
        std::fprintf(stderr, "corvanet-client: COM%d of %s:%d was not opened: %s\n", com, qPrintable(args[1]), port,
                     qPrintable(why));
        link->DisConnect();
        return 3;
    }

    link->SetPropertyTxData(0, args[4]);
    link->CliTxDataOf(0);

    QString received;
    runUntil([&] { received += link->CliGetvDataReceive(0); return false; }, 2000);
    std::printf("%s\n", received.toLatin1().constData());

    link->CliCloseNthCom(0);
    runUntil([] { return false; }, 100); // let the close request leave
    link->DisConnect();
    // The device lost, the port taken over, the server stopping.
    if (host.messages.isEmpty())
        return 0;
    std::fprintf(stderr, "corvanet-client: the server said: %s\n", qPrintable(host.take()));
    return 3;
}
