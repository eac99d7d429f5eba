// tarlink: command-line programs around the Corvanet control. "tarlink serve" shares this
// computer's serial ports with many remote clients at once, without a display; "tarlink list"
// and "tarlink attach" are the client side.
#include "AttachCommand.h"
#include "AttachControl.h"
#include "BrowseCommand.h"
#include "Commands.h"
#include "ListCommand.h"
#include "PortsCommand.h"
#include "Rfc2217Attach.h"
#include "Say.h"
#include "ServeAdvertising.h"
#include "ServeCommand.h"
#include "TarlinkVersion.h"
#include "TlsCommandLine.h"
#include "status/StatusAddress.h"
#include "JournalLog.h"

#include "platform/KeepAlive.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QLoggingCategory>

#include <cstdio>
#include <optional>

using corvanet::ServeCommand;
using corvanet::ServeOptions;

namespace {

// Upper bound for --trace-max-mib: 1024 × 1024 MiB is 1048576, one TiB, and fits in the int that
// the option is parsed into.
constexpr int kLargestTraceMiB = 1024 * 1024; // a TiB per file

// Prints the message as an error and returns 2, the exit status main uses for every command-line
// mistake; 1 is kept for serve failing to start.
int fail(const QString& message)
{
    corvanet::sayError(message);
    return 2;
}

} // namespace

// Registers the options of every command in one parser, then picks the command from the first
// positional argument. break, list --browse, list and attach are handed off early. ports and serve
// share the parsing of --listen, --com, --keepalive, --max-clients, --allow and --rfc2217, and
// only serve goes on to the event loop.
int main(int argc, char** argv)
{
    // Nothing here needs GLib's main loop; Qt's own event dispatcher wakes up faster for each
    // byte that a port or the client sends.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // QT_NO_GLIB is set before this line because the application chooses its event dispatcher when
    // it is constructed; setting it afterwards would have no effect.
    QCoreApplication app(argc, argv);
    corvanet::InstallLogMessageHandler();
    QCoreApplication::setApplicationName(QStringLiteral("tarlink"));
    // This is the text that --version prints through showVersion below.
    QCoreApplication::setApplicationVersion(corvanet::TarlinkVersion());

    QCommandLineParser parser;
    // Each command has its own help (tarlink COMMAND --help); the options are parsed together
    // and then checked against the command. An option's description is what the commands that
    // take it say of it, unless a command has its own words for it (Commands.cpp).
    parser.addHelpOption();
    parser.addVersionOption();
    // Because the default is "1024", parser.value(listen) always has text, so the port check below
    // runs on every serve and ports, even without --listen.
    QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("TCP port to listen on (default 1024)."),
                              QStringLiteral("PORT"), QStringLiteral("1024"));
    QCommandLineOption bind(QStringLiteral("bind"), QStringLiteral("Address to listen on (default: all)."),
                            QStringLiteral("ADDRESS"));
    // Checked and turned into COM numbers and devices in the loop over parser.values(com) further
    // down; list and attach pass these texts on unchecked.
    QCommandLineOption com(QStringLiteral("com"),
                           QStringLiteral("Serve COM port N from DEVICE, e.g. 3=/dev/ttyUSB0, or N alone for "
                                          "/dev/ttyS{N-1}; \",shared\" after it lets several clients hold it "
                                          "(repeatable)."),
                           QStringLiteral("N=DEVICE[,shared]"));
    // The help text and the default value both come from kDefaultKeepAliveSeconds, so what help
    // says always matches what an absent option yields.
    QCommandLineOption keepAlive(
        QStringLiteral("keepalive"),
        QStringLiteral("Seconds a connection may be idle before TCP keepalive probes start (3 probes, at most "
                       "10 s apart; default %1). 0 turns keepalive off.")
            .arg(corvanet::kDefaultKeepAliveSeconds),
        QStringLiteral("SECONDS"), QString::number(corvanet::kDefaultKeepAliveSeconds));
    QCommandLineOption takeover(QStringLiteral("takeover"),
                                QStringLiteral("Opening a COM port another client holds takes it from that client, "
                                               "who is told; its other ports stay its own."));
    QCommandLineOption maxClients(QStringLiteral("max-clients"),
                                  QStringLiteral("Clients of the tarlink protocol served at once (default 32); "
                                                 "one more is told why and closed."),
                                  QStringLiteral("N"), QStringLiteral("32"));
    QCommandLineOption allow(QStringLiteral("allow"),
                             QStringLiteral("Serve only clients from ADDRESS or the subnet ADDRESS/PREFIX, IPv4 or "
                                            "IPv6 (repeatable; default: every address). Others are closed at once."),
                             QStringLiteral("ADDRESS[/PREFIX]"));
    QCommandLineOption verbose(QStringLiteral("verbose"),
                               QStringLiteral("Log each request and reply."));
    QCommandLineOption dtr(QStringLiteral("dtr"),
                           QStringLiteral("Set the remote DTR line on or off after open (a pty has no modem "
                                          "lines, so the program cannot set it)."),
                           QStringLiteral("on|off"));
    QCommandLineOption rts(QStringLiteral("rts"), QStringLiteral("Set the remote RTS line on or off after open."),
                           QStringLiteral("on|off"));
    QCommandLineOption rfc2217(QStringLiteral("rfc2217"),
                               QStringLiteral("Also serve COM port N to RFC 2217 (Telnet COM-PORT-OPTION) clients "
                                              "on TCP port TCPPORT, one client at a time (repeatable). --bind, --allow, "
                                              "--keepalive and --takeover apply to it as well."),
                               QStringLiteral("TCPPORT=N"));
    QCommandLineOption advertise(QStringLiteral("advertise"),
                                 QStringLiteral("Advertise the listeners on the local network through the Avahi "
                                                "daemon (DNS-SD) as NAME, the one argument serve takes (default: the "
                                                "host name). Serving goes on when the daemon is not running."));
    QCommandLineOption browse(QStringLiteral("browse"),
                              QStringLiteral("Print every tarlink server found on the local network and exit; "
                                             "a number after it is how many seconds to watch."));
    QCommandLineOption status(QStringLiteral("status"),
                              QStringLiteral("Serve Prometheus metrics (/metrics), JSON (/status.json) and a "
                                             "status page (/) over HTTP on PORT of ADDRESS (default 127.0.0.1). "
                                             "--allow and TLS apply to it as well."),
                              QStringLiteral("[ADDRESS:]PORT"));
    // Only one of --trace and --trace-dir may be set, and neither may be empty; both are checked
    // after the status address.
    QCommandLineOption trace(QStringLiteral("trace"),
                             QStringLiteral("Write every byte to and from the served ports, and every change of "
                                            "their lines and settings, with the time, to FILE (appended to; see "
                                            "--trace-max-mib)."),
                             QStringLiteral("FILE"));
    QCommandLineOption traceDir(QStringLiteral("trace-dir"),
                                QStringLiteral("The same trace, one file per COM port in DIR (COM3.trace for "
                                               "COM3); DIR is made when missing. Not with --trace."),
                                QStringLiteral("DIR"));
    // The default "64" means the value is always parsed and range-checked, even when no trace is
    // requested.
    QCommandLineOption traceMaxMib(QStringLiteral("trace-max-mib"),
                                   QStringLiteral("A trace file that would pass N MiB is renamed FILE.1 "
                                                  "(replacing the one before) and a new FILE begins, so about 2 x N "
                                                  "MiB are kept per file (default 64)."),
                                   QStringLiteral("N"), QStringLiteral("64"));
    // Adds the TLS options to the list; forClient and forServer read them back from the same
    // parser later.
    const corvanet::TlsCommandLine tls;
    // This list is both registered with the parser and handed to CommandHelp, so each command's
    // help is drawn from the options that are actually parsed.
    const QList<QCommandLineOption> allOptions =
        QList<QCommandLineOption> {listen, bind, com, keepAlive, takeover, maxClients, allow, verbose, dtr, rts, rfc2217, advertise, browse,
                                   status, trace, traceDir, traceMaxMib}
        + tls.options();
    parser.addOptions(allOptions);
    // An unknown option or a missing option value fails here with status 2, before the command is
    // even looked at.
    if (!parser.parse(app.arguments()))
        return fail(parser.errorText() + QStringLiteral(" (see tarlink --help)"));

    const QStringList positional = parser.positionalArguments();
    // value(0) is an empty string when there is no positional argument; that case is reported
    // below, after help and version.
    const QString command = positional.value(0);
    const corvanet::CommandInfo* info = corvanet::CommandNamed(command);
    // Help is handled before the command is checked: with a missing or unknown command, info is
    // null and the global help is printed instead.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(info ? corvanet::CommandHelp(*info, allOptions) : corvanet::GlobalHelp()), stdout);
        return 0;
    }
    // showVersion prints the version and ends the process, so nothing after it runs.
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (command.isEmpty())
        return fail(QStringLiteral("expected a command: serve, ports, list, attach or break (see tarlink --help)"));
    if (!info)
        return fail(QStringLiteral("unknown command \"%1\": expected serve, ports, list, attach or break (see tarlink --help)")
                        .arg(command));
    // ForeignOption returns the name of a set option that this command does not take, for example
    // --takeover given to list.
    if (const std::optional<QString> foreign = corvanet::ForeignOption(*info, parser))
        return fail(QStringLiteral("%1 takes no --%2 (see tarlink %1 --help)").arg(command, *foreign));
    // break gets the remaining positional arguments raw and returns its own exit status; none of
    // the options below apply to it.
    if (command == QLatin1String("break"))
        return corvanet::AttachControl::requestBreak(positional.mid(1));
    if (command == QLatin1String("list") && parser.isSet(browse)) {
        if (positional.size() > 2)
            return fail(QStringLiteral("list --browse takes at most a number of seconds (see tarlink list --help)"));
        return corvanet::BrowseServers(positional.value(1));
    }
    // Both commands need exactly one address: a missing one or a second one fails with status 2.
    if (command == QLatin1String("list") || command == QLatin1String("attach")) {
        if (positional.size() < 2)
            return fail(QStringLiteral("%1 needs HOST[:PORT] (see tarlink %1 --help)").arg(command));
        if (positional.size() > 2)
            return fail(QStringLiteral("%1 takes one HOST[:PORT], not also \"%2\" (see tarlink %1 --help)")
                            .arg(command, positional.at(2)));
        QString error;
        // Turns the TLS options into a client transport; on failure the reason comes back in
        // error.
        const std::optional<corvanet::TransportOptions> transport = tls.forClient(parser, &error);
        if (!transport)
            return fail(error);
        if (command == QLatin1String("list"))
            return corvanet::ListRemotePorts(positional.at(1), *transport);
        corvanet::AttachOptions options;
        options.transport = *transport;
        options.verbose = parser.isSet(verbose);
        // Handles --dtr and --rts with one loop by pairing each option with the field it sets. For
        // example, --dtr off sets options.dtr to false, an unset option leaves its field as it
        // was, and any other text, including "ON", fails.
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
        // The --com texts go to RunAttach unparsed; the N=DEVICE checks below apply only to serve
        // and ports.
        return corvanet::RunAttach(positional.at(1), parser.values(com), options);
    }
    // "serve --advertise NAME": the name is the one argument after the command, and only --advertise
    // uses it.
    const bool takesName = command == QLatin1String("serve") && parser.isSet(advertise);
    // True only for serve --advertise with exactly one argument after the command; that argument
    // is the advertised name.
    const bool advertiseName = takesName && positional.size() == 2;
    // Three checks in order: serve without --advertise but with an argument gets a hint about
    // --advertise, serve --advertise with more than one name fails, and any other command (ports)
    // with an argument fails.
    if (command == QLatin1String("serve") && !takesName && positional.size() > 1)
        return fail(QStringLiteral("serve takes no argument \"%1\" without --advertise: a NAME is the name it "
                                   "advertises (serve --advertise %1; see tarlink serve --help)")
                        .arg(positional.at(1)));
    if (takesName && positional.size() > 2)
        return fail(QStringLiteral("serve takes one NAME to advertise, not also \"%1\" (see tarlink serve --help)")
                        .arg(positional.at(2)));
    if (!takesName && positional.size() > 1)
        return fail(QStringLiteral("%1 takes no argument \"%2\" (see tarlink %1 --help)").arg(command, positional.at(1)));

    ServeOptions options;
    bool ok = false;
    // toUInt rejects signs and non-digits, and the range check rejects values above 65535; 0 is
    // accepted.
    const uint port = parser.value(listen).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("--listen needs a TCP port from 0 to 65535, not \"%1\"").arg(parser.value(listen)));
    options.listenPort = quint16(port);
    options.bindAddress = parser.value(bind);
    // An empty --bind means every address. A text that is not an IP literal builds a null
    // QHostAddress, so host names are refused here.
    if (!options.bindAddress.isEmpty() && QHostAddress(options.bindAddress).isNull())
        return fail(QStringLiteral("--bind needs an IP address, not \"%1\"").arg(options.bindAddress));
    // The mapping is taken by value because ",shared" is chopped off it.
    for (QString mapping : parser.values(com)) {
        // N=DEVICE, or N alone for the built-in port's usual name; ",shared" after either lets
        // several clients hold the COM at once.
        const bool shared = mapping.endsWith(QLatin1String(",shared"));
        // Removes the seven characters of ",shared": "3=/dev/ttyUSB0,shared" becomes
        // "3=/dev/ttyUSB0" with shared true.
        if (shared)
            mapping.chop(int(qstrlen(",shared")));
        const qsizetype eq = mapping.indexOf('=');
        // The COM number is the text before '=', or the whole text when there is none:
        // "3=/dev/ttyUSB0" gives eq 1 and number 3, while "2" gives eq -1 and number 2.
        const int number = (eq < 0 ? mapping : mapping.left(eq)).toInt(&ok);
        // Refuses a leading '=' ("=/dev/x"), a number that does not parse, N outside 1 to 16, and
        // an empty device ("3=").
        if (eq == 0 || !ok || number < 1 || number > 16 || (eq > 0 && mapping.mid(eq + 1).isEmpty()))
            return fail(QStringLiteral("--com needs N=DEVICE (or N for /dev/ttyS{N-1}) with N from 1 to 16, and "
                                       "\",shared\" after it for a COM several clients hold, not \"%1\"")
                            .arg(mapping));
        // A COM number given twice fails, even when the two devices differ.
        if (options.comDevices.contains(number))
            return fail(QStringLiteral("COM%1 is given twice (--com %2)").arg(number).arg(mapping));
        // N alone maps to /dev/ttyS{N-1}: "2" becomes /dev/ttyS1.
        options.comDevices.insert(number, eq < 0 ? QStringLiteral("/dev/ttyS%1").arg(number - 1) : mapping.mid(eq + 1));
        if (shared)
            options.sharedComs.insert(number);
    }
    const int keepAliveSeconds = parser.value(keepAlive).toInt(&ok);
    // Accepts 0 to 32767 seconds; 0 turns keepalive off, as the help text says.
    if (!ok || keepAliveSeconds < 0 || keepAliveSeconds > 32767)
        return fail(QStringLiteral("--keepalive needs a number of seconds from 0 to 32767, not \"%1\"")
                        .arg(parser.value(keepAlive)));
    options.keepAliveSeconds = keepAliveSeconds;
    options.takeover = parser.isSet(takeover);
    const int clients = parser.value(maxClients).toInt(&ok);
    // Accepts 1 to 100000 clients; the default "32" always passes.
    if (!ok || clients < 1 || clients > 100000)
        return fail(QStringLiteral("--max-clients needs a number of clients from 1 to 100000, not \"%1\"")
                        .arg(parser.value(maxClients)));
    options.maxClients = clients;
    for (const QString& rule : parser.values(allow)) {
        const QString text = rule.trimmed();
        // Text with '/' goes through parseSubnet, which gives a null address when it cannot parse;
        // without '/', a plain address is paired with prefix -1 to mark it as a single host.
        QPair<QHostAddress, int> subnet = text.contains(u'/') ? QHostAddress::parseSubnet(text)
                                                              : QPair<QHostAddress, int>(QHostAddress(text), -1);
        if (subnet.first.isNull())
            return fail(QStringLiteral("--allow needs ADDRESS or ADDRESS/PREFIX, not \"%1\"").arg(rule));
        if (subnet.second < 0) // a single address
            subnet.second = subnet.first.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        options.allowedPeers.append(subnet);
    }
    // Each listener is TCPPORT=N: "2217=3" serves COM3 on TCP port 2217. N is only range-checked
    // here, not matched against --com.
    for (const QString& listener : parser.values(rfc2217)) {
        const qsizetype eq = listener.indexOf('=');
        bool portOk = false;
        // eq <= 0 means there is no '=' or the port before it is empty; both fail in the check
        // below.
        const uint tcpPort = eq > 0 ? listener.left(eq).toUInt(&portOk) : 0;
        const int number = eq > 0 ? listener.mid(eq + 1).toInt(&ok) : 0;
        if (eq <= 0 || !portOk || tcpPort > 65535 || !ok || number < 1 || number > 16)
            return fail(QStringLiteral("--rfc2217 needs TCPPORT=N with a TCP port from 0 to 65535 and N from 1 to 16, "
                                       "not \"%1\"").arg(listener));
        options.rfc2217Listeners.append({quint16(tcpPort), number});
    }
    // ports stops here, after --com has been parsed, so it lists what serve would serve; TLS, the
    // status address and tracing are never checked for it. first() has an element because the
    // command was found non-empty above.
    if (positional.first() == QLatin1String("ports"))
        return corvanet::ListPorts(options.comDevices);
    QString tlsError;
    // The server transport comes from the same TLS options; an unusable setting fails with the
    // reason from tls.
    const std::optional<corvanet::TransportOptions> transport = tls.forServer(parser, &tlsError);
    if (!transport)
        return fail(tlsError);
    options.transport = *transport;
    options.verbose = parser.isSet(verbose);
    options.advertise = parser.isSet(advertise);
    // The name is validated only when one was given; without it advertiseName stays unset and only
    // options.advertise is true.
    if (advertiseName) {
        QString nameError;
        if (!corvanet::IsAdvertisableName(positional.at(1), &nameError))
            return fail(nameError);
        options.advertiseName = positional.at(1);
    }
    // The status server's ADDRESS:PORT text is parsed only when --status is set; a parse failure
    // returns its reason.
    if (parser.isSet(status)) {
        QString statusError;
        const std::optional<corvanet::StatusAddress> statusAddress = corvanet::ParseStatusAddress(parser.value(status), &statusError);
        if (!statusAddress)
            return fail(statusError);
        options.status = true;
        options.statusAddress = statusAddress->address;
        options.statusPort = statusAddress->port;
    }
    // Given together, --trace and --trace-dir fail before either is checked for an empty value.
    if (parser.isSet(trace) && parser.isSet(traceDir))
        return fail(QStringLiteral("--trace and --trace-dir cannot be given together"));
    // An option given with an empty value, such as --trace=, fails and names a file or a folder
    // according to which option it is.
    for (const QCommandLineOption* option : {&trace, &traceDir}) {
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return fail(QStringLiteral("--%1 needs a %2").arg(option->names().first(),
                                                              option == &trace ? QStringLiteral("file") : QStringLiteral("folder")));
    }
    options.traceFile = parser.value(trace);
    options.traceFolder = parser.value(traceDir);
    const int traceMiB = parser.value(traceMaxMib).toInt(&ok);
    // The range is 1 to 1048576 MiB.
    if (!ok || traceMiB < 1 || traceMiB > kLargestTraceMiB)
        return fail(QStringLiteral("--trace-max-mib needs a whole number of MiB from 1 to %1, not \"%2\"")
                        .arg(kLargestTraceMiB)
                        .arg(parser.value(traceMaxMib)));
    options.traceMaxMiB = traceMiB;
    // Verbose turns on the debug output of every corvanet.* logging category, not just of one.
    if (options.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("corvanet.*.debug=true"));

    // The serve object lives on main's stack for as long as the event loop runs; a failed start
    // exits with 1 instead of the 2 used for command-line mistakes.
    ServeCommand serve(options);
    if (!serve.start())
        return 1;
    return app.exec();
}
