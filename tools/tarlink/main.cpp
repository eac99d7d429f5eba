// tarlink: command-line programs around the Corvanet control. "tarlink serve" shares this
// computer's serial ports with one remote client at a time, without a display; "tarlink list"
// and "tarlink attach" are the client side.
#include "AttachCommand.h"
#include "BrowseCommand.h"
#include "ListCommand.h"
#include "PortsCommand.h"
#include "Rfc2217Attach.h"
#include "Say.h"
#include "ServeAdvertising.h"
#include "ServeCommand.h"
#include "TarlinkVersion.h"
#include "TlsCommandLine.h"

#include "platform/KeepAlive.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QLoggingCategory>

using corvanet::ServeCommand;
using corvanet::ServeOptions;

namespace {

int fail(const QString& message)
{
    corvanet::say(message);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing here needs GLib's main loop; Qt's own event dispatcher wakes up faster for each
    // byte that a port or the client sends.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarlink"));
    QCoreApplication::setApplicationVersion(corvanet::TarlinkVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shares this computer's serial ports with a remote Tarlink client over TCP.\n\n"
        "Commands:\n"
        "  serve    listen for one client at a time and carry its requests out on the local\n"
        "           serial ports; when the client leaves, every port is closed and the next\n"
        "           client is served. SIGINT or SIGTERM closes every port and exits 0.\n"
        "  ports    list this computer's serial devices and the COM number each is served as\n"
        "           under the current mapping (give the same --com options as to serve).\n"
        "  list HOST[:PORT]\n"
        "           connect to a tarlink server as a client and print the COM ports it can\n"
        "           open, one a line (PORT defaults to 1024).\n"
        "  list --browse [SECONDS]\n"
        "           print every tarlink server advertised on the local network (serve\n"
        "           --advertise), one a line: name, address, port, COM numbers, tls or plain,\n"
        "           separated by tabs; for SECONDS, else until the Avahi daemon has answered.\n"
        "  attach HOST[:PORT] --com N[=LINK] ...\n"
        "           make remote COM port N a local pseudo-terminal that any program can open\n"
        "           at LINK (a symlink; default $XDG_RUNTIME_DIR/tarlink/HOST-COMN, else\n"
        "           /tmp/tarlink-$UID/HOST-COMN); up to 16 --com. Bytes pass unchanged both\n"
        "           ways; speed, stop bits and flow control set on the link are applied to\n"
        "           the remote port (a Linux pty always reports 8 data bits, no parity, so\n"
        "           those stay as opened). A pty has no modem lines: give --dtr and --rts\n"
        "           for the remote DTR and RTS after open (else they stay as the server\n"
        "           opens them); --verbose logs the remote CD, CTS, DSR and RI changes.\n"
        "           A lost server is reconnected (0.5 s to 10 s apart) with the links kept.\n"
        "           SIGINT or SIGTERM closes the remote ports, removes the links and exits 0.\n"
        "  attach rfc2217://HOST:PORT[=LINK]\n"
        "           the same for the one port of an RFC 2217 (Telnet COM-PORT-OPTION) server,\n"
        "           e.g. ser2net or tarlink serve --rfc2217 (default LINK: HOST-PORT in the folder\n"
        "           above). Settings go as COM-PORT-OPTION requests, --dtr/--rts set the remote\n"
        "           lines, every remote CD, CTS, DSR and RI change is logged; a program that does\n"
        "           not read makes attach ask the server to suspend sending until it drained.\n\n"
        "COM port numbers sent by clients map to devices: --com N=DEVICE, else the environment\n"
        "variable CORVANET_COMn. When any such mapping is given, exactly the mapped COM numbers\n"
        "are served and opening any other fails; only when none is given does COMn fall back to\n"
        "/dev/ttyS{n-1}. Device paths never come from the network.\n\n"
        "serve --rfc2217 TCPPORT=N also serves COM N to RFC 2217 clients (pyserial's rfc2217://,\n"
        "ser2net clients, virtual COM drivers). A COM number is held by one client at a time\n"
        "across both faces: the other face's clients are refused while it is held.\n\n"
        "A second client is refused while one is served, unless --takeover is given. Every\n"
        "connection has TCP keepalive (see --keepalive), so a client that vanished without\n"
        "closing is noticed within about a minute.\n\n"
        "Plain TCP is the default. serve --tls-cert FILE --tls-key FILE serves TLS only (1.2 or\n"
        "later); --tls-client-ca FILE also requires client certificates signed by that CA. list\n"
        "and attach take --tls to connect with TLS, verifying the server against --tls-ca (else\n"
        "the system's store) and the host name. Keys must be readable by their owner only.\n"
        "See man tarlink for the openssl commands that make a small site's certificates.\n\n"
        "serve --advertise [NAME] registers the listener with the Avahi daemon (DNS-SD) as a\n"
        "_tarlink._tcp service called NAME (default: the host name; a name taken on the network\n"
        "becomes \"NAME #2\"), with the served COM numbers, TLS and a stable server id, and each\n"
        "--rfc2217 listener as _rfc2217._tcp. list and attach look HOST names ending in .local\n"
        "up through the same daemon: the server advertised as that name (with its port), else\n"
        "the host of that name.\n\n"
        "A DEVICE may be a stable name such as\n"
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0.\n\n"
        "Exit codes: 0 success (serve, attach: stopped by SIGINT or SIGTERM); 1 serve could not\n"
        "listen or use its TLS files, or list/attach could not reach the server or open a port\n"
        "at start;\n"
        "2 the command line was not understood."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("serve, ports, list or attach"));
    parser.addPositionalArgument(QStringLiteral("host"), QStringLiteral("list and attach: the server, HOST[:PORT]."),
                                 QStringLiteral("[HOST[:PORT]]"));
    QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("TCP port to listen on (default 1024)."),
                              QStringLiteral("PORT"), QStringLiteral("1024"));
    QCommandLineOption bind(QStringLiteral("bind"), QStringLiteral("Address to listen on (default: all)."),
                            QStringLiteral("ADDRESS"));
    QCommandLineOption com(QStringLiteral("com"),
                           QStringLiteral("serve, ports: serve COM port N with DEVICE, e.g. 3=/dev/ttyUSB0 (repeatable). "
                                          "attach: N[=LINK], attach remote COM port N at LINK (repeatable)."),
                           QStringLiteral("N=DEVICE"));
    QCommandLineOption keepAlive(
        QStringLiteral("keepalive"),
        QStringLiteral("Seconds a connection may be idle before TCP keepalive probes start (3 probes, at most "
                       "10 s apart; default %1). 0 turns keepalive off.")
            .arg(corvanet::kDefaultKeepAliveSeconds),
        QStringLiteral("SECONDS"), QString::number(corvanet::kDefaultKeepAliveSeconds));
    QCommandLineOption takeover(QStringLiteral("takeover"),
                                QStringLiteral("A new client replaces the current one: the current client's "
                                               "connection and ports are closed first."));
    QCommandLineOption allow(QStringLiteral("allow"),
                             QStringLiteral("Serve only clients from ADDRESS or the subnet ADDRESS/PREFIX, IPv4 or "
                                            "IPv6 (repeatable; default: every address). Others are closed at once."),
                             QStringLiteral("ADDRESS[/PREFIX]"));
    QCommandLineOption verbose(QStringLiteral("verbose"),
                               QStringLiteral("serve: log each request and reply. attach: log the remote port's CD, "
                                              "CTS, DSR and RI changes."));
    QCommandLineOption dtr(QStringLiteral("dtr"),
                           QStringLiteral("attach: set the remote DTR line on or off after open (a pty has no modem "
                                          "lines, so the program cannot set it)."),
                           QStringLiteral("on|off"));
    QCommandLineOption rts(QStringLiteral("rts"), QStringLiteral("attach: set the remote RTS line on or off after open."),
                           QStringLiteral("on|off"));
    QCommandLineOption rfc2217(QStringLiteral("rfc2217"),
                               QStringLiteral("serve: also serve COM port N to RFC 2217 (Telnet COM-PORT-OPTION) clients "
                                              "on TCP port TCPPORT, one client at a time (repeatable). --bind, --allow, "
                                              "--keepalive and --takeover apply to it as well."),
                               QStringLiteral("TCPPORT=N"));
    QCommandLineOption advertise(QStringLiteral("advertise"),
                                 QStringLiteral("serve: advertise the listeners on the local network through the Avahi "
                                                "daemon (DNS-SD), as NAME when a name follows the command (default: the "
                                                "host name). Serving goes on when the daemon is not running."));
    QCommandLineOption browse(QStringLiteral("browse"),
                              QStringLiteral("list: print every tarlink server found on the local network and exit; "
                                             "a number after it is how many seconds to watch."));
    parser.addOptions({listen, bind, com, keepAlive, takeover, allow, verbose, dtr, rts, rfc2217, advertise, browse});
    const corvanet::TlsCommandLine tls;
    parser.addOptions(tls.options());
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText() + QStringLiteral(" (see --help)"));
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const QStringList positional = parser.positionalArguments();
    const QString command = positional.value(0);
    if (command == QLatin1String("list") && parser.isSet(browse)) {
        if (positional.size() > 2)
            return fail(QStringLiteral("list --browse takes at most a number of seconds (see --help)"));
        return corvanet::BrowseServers(positional.value(1));
    }
    if (command == QLatin1String("list") || command == QLatin1String("attach")) {
        if (positional.size() != 2)
            return fail(QStringLiteral("%1 needs HOST[:PORT] (see --help)").arg(command));
        QString error;
        const std::optional<corvanet::TransportOptions> transport = tls.forClient(parser, &error);
        if (!transport)
            return fail(error);
        if (command == QLatin1String("list"))
            return corvanet::ListRemotePorts(positional.at(1), *transport);
        corvanet::AttachOptions options;
        options.transport = *transport;
        options.verbose = parser.isSet(verbose);
        for (auto [option, line] : {std::pair {&dtr, &options.dtr}, std::pair {&rts, &options.rts}}) {
            if (!parser.isSet(*option))
                continue;
            const QString value = parser.value(*option);
            if (value != QLatin1String("on") && value != QLatin1String("off"))
                return fail(QStringLiteral("--%1 needs on or off, not \"%2\"").arg(option->names().first(), value));
            *line = value == QLatin1String("on");
        }
        if (positional.at(1).startsWith(QLatin1String("rfc2217://"))) {
            if (parser.isSet(com))
                return fail(QStringLiteral("attach rfc2217://HOST:PORT[=LINK] takes no --com: the server serves one port"));
            if (options.transport.tls) // refused rather than quietly connecting without it
                return fail(QStringLiteral("attach rfc2217:// connects over plain TCP only; it takes no --tls"));
            return corvanet::RunRfc2217Attach(positional.at(1), options);
        }
        return corvanet::RunAttach(positional.at(1), parser.values(com), options);
    }
    const QStringList commands {QStringLiteral("serve"), QStringLiteral("ports")};
    // "serve --advertise NAME": the name is the one argument after the command.
    const bool advertiseName = command == QLatin1String("serve") && parser.isSet(advertise) && positional.size() == 2;
    if ((positional.size() != 1 && !advertiseName) || !commands.contains(command))
        return fail(QStringLiteral("expected the command \"serve\", \"ports\", \"list\" or \"attach\" (see --help)"));

    ServeOptions options;
    bool ok = false;
    const uint port = parser.value(listen).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("--listen needs a TCP port from 0 to 65535, not \"%1\"").arg(parser.value(listen)));
    options.listenPort = quint16(port);
    options.bindAddress = parser.value(bind);
    if (!options.bindAddress.isEmpty() && QHostAddress(options.bindAddress).isNull())
        return fail(QStringLiteral("--bind needs an IP address, not \"%1\"").arg(options.bindAddress));
    for (const QString& mapping : parser.values(com)) {
        const qsizetype eq = mapping.indexOf('=');
        const int number = eq > 0 ? mapping.left(eq).toInt(&ok) : 0;
        if (eq <= 0 || !ok || number < 1 || number > 16 || mapping.mid(eq + 1).isEmpty())
            return fail(QStringLiteral("--com needs N=DEVICE with N from 1 to 16, not \"%1\"").arg(mapping));
        options.comDevices.insert(number, mapping.mid(eq + 1));
    }
    const int keepAliveSeconds = parser.value(keepAlive).toInt(&ok);
    if (!ok || keepAliveSeconds < 0 || keepAliveSeconds > 32767)
        return fail(QStringLiteral("--keepalive needs a number of seconds from 0 to 32767, not \"%1\"")
                        .arg(parser.value(keepAlive)));
    options.keepAliveSeconds = keepAliveSeconds;
    options.takeover = parser.isSet(takeover);
    for (const QString& rule : parser.values(allow)) {
        const QString text = rule.trimmed();
        QPair<QHostAddress, int> subnet = text.contains(u'/') ? QHostAddress::parseSubnet(text)
                                                              : QPair<QHostAddress, int>(QHostAddress(text), -1);
        if (subnet.first.isNull())
            return fail(QStringLiteral("--allow needs ADDRESS or ADDRESS/PREFIX, not \"%1\"").arg(rule));
        if (subnet.second < 0) // a single address
            subnet.second = subnet.first.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        options.allowedPeers.append(subnet);
    }
    for (const QString& listener : parser.values(rfc2217)) {
        const qsizetype eq = listener.indexOf('=');
        bool portOk = false;
        const uint tcpPort = eq > 0 ? listener.left(eq).toUInt(&portOk) : 0;
        const int number = eq > 0 ? listener.mid(eq + 1).toInt(&ok) : 0;
        if (eq <= 0 || !portOk || tcpPort > 65535 || !ok || number < 1 || number > 16)
            return fail(QStringLiteral("--rfc2217 needs TCPPORT=N with a TCP port from 0 to 65535 and N from 1 to 16, "
                                       "not \"%1\"").arg(listener));
        options.rfc2217Listeners.append({quint16(tcpPort), number});
    }
    if (positional.first() == QLatin1String("ports"))
        return corvanet::ListPorts(options.comDevices);
    QString tlsError;
    const std::optional<corvanet::TransportOptions> transport = tls.forServer(parser, &tlsError);
    if (!transport)
        return fail(tlsError);
    options.transport = *transport;
    options.verbose = parser.isSet(verbose);
    options.advertise = parser.isSet(advertise);
    if (advertiseName) {
        QString nameError;
        if (!corvanet::IsAdvertisableName(positional.at(1), &nameError))
            return fail(nameError);
        options.advertiseName = positional.at(1);
    }
    if (options.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("corvanet.*.debug=true"));

    ServeCommand serve(options);
    if (!serve.start())
        return 1;
    return app.exec();
}
