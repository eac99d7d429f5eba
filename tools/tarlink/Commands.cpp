/*
 * Holds the help texts and option lists of tarlink's commands and turns them into the text printed
 * for --help. MakeCommands() builds the table, Commands() keeps it for the life of the process,
 * and CommandNamed() and CommandInfo::takes() look things up in it. GlobalHelp() and CommandHelp()
 * lay the texts out through Filled(), which reflows paragraphs to kHelpWidth, and OptionLines(),
 * which formats one option from the parser's option and the command's own wording. ForeignOption()
 * checks a parsed command line against the table, so an option that another command takes is
 * caught.
 */
#include "Commands.h"

#include <QCommandLineParser>

#include <algorithm>

namespace corvanet {

namespace {

// The texts below are paragraphs: their line breaks are only where the source wraps; the help
// fills them to kHelpWidth columns. A line that starts with a space is an example, shown as it
// stands; an empty line ends a paragraph.

const QString kMapping = QStringLiteral(
    "COM port numbers sent by clients map to devices: --com N=DEVICE, --com N for\n"
    "/dev/ttyS{n-1}, or the environment variable CORVANET_COMn. A server serves\n"
    "exactly the mapped COM numbers and opening any other fails; with no mapping it serves\n"
    "nothing and says how to name a device. Device paths never come from the network. A\n"
    "DEVICE may be a stable name such as\n"
    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0.\n\n");

// Shared by list and attach, whose HOST names a server to connect to.
const QString kClientTls = QStringLiteral(
    "Plain TCP is the default. --tls connects with TLS, verifying the server against --tls-ca\n"
    "(else the system's store) and the host name; --tls-cert and --tls-key give a client\n"
    "certificate. Keys must be readable by their owner only. A HOST ending in .local is looked\n"
    "up through the Avahi daemon: the server advertised as that name (with its port), else the\n"
    "host of that name.\n\n");

// Appended to every command's description and, filled, to the global help; it ends without a
// newline, so each description ends on its last sentence.
const QString kExitCodes = QStringLiteral(
    "Exit codes: 0 success (serve, attach: stopped by SIGINT or SIGTERM); 1 serve could not\n"
    "listen or use its TLS files or its trace, list/attach could not reach the server or open\n"
    "a port at start, or attach was replaced by another client; 2 the command line was not\n"
    "understood.");

// The words of the options that list and attach share with serve but use for the client side.
const CommandOption kClientCert {
    QStringLiteral("tls-cert"),
    QStringLiteral("This client's certificate (PEM; needs --tls-key), for servers that require one.")};

// Each entry gives the name, the synopses shown after "tarlink NAME", the one-line summary for the
// global list, the description and the options the command takes. An option given by name alone is
// shown with the parser's value name and description; one given with words (and maybe a value
// name) is shown with those instead, as OptionLines() picks. The order of the options here is
// their order in the help.
QList<CommandInfo> MakeCommands()
{
    // break takes no options of its own, so its help lists only -h. ports takes only --com, with
    // wording about listing rather than serving.
    return {
        {QStringLiteral("serve"), {QStringLiteral("[--advertise [NAME]]")},
         QStringLiteral("share this computer's serial ports with many clients at once"),
         QStringLiteral(
             "Serves many clients at once (--max-clients, default 32) and carries their requests\n"
             "out on the local serial ports. A client holds only the COM ports it opens; opening one\n"
             "that another client holds is refused with a notice naming the holder. When a client\n"
             "leaves, exactly its ports close. A connection beyond --max-clients first makes room\n"
             "by closing a connection that said nothing and holds no port, else it is told why and\n"
             "closed. SIGINT or SIGTERM tells every client, closes every port and exits 0. NAME,\n"
             "the one argument serve takes, is the name --advertise uses, and only with it.\n\n")
             + kMapping
             + QStringLiteral(
                 "--rfc2217 TCPPORT=N also serves COM N to RFC 2217 clients (pyserial's rfc2217://,\n"
                 "ser2net clients, virtual COM drivers). A COM number is held by one client at a time\n"
                 "across both faces: the other face's clients are refused while it is held.\n\n"
                 "--com N=DEVICE,shared lets any number of clients of either face hold COM N at once\n"
                 "(reading one meter from two programs, watching a console a rig drives): each gets\n"
                 "every byte the device sends and every line change; transmits go to the device whole,\n"
                 "in the order they arrive; a setting one client changes applies to the line and the\n"
                 "others are told. A client that falls 1 MiB behind the device is dropped from the\n"
                 "share with a notice, so that no slow reader stalls the device for the others.\n\n"
                 "With --takeover, opening a COM port another client holds takes it: that client is\n"
                 "told and loses that port alone. Every connection has TCP keepalive (see\n"
                 "--keepalive), so a client that vanished without closing is noticed within about a\n"
                 "minute.\n\n"
                 "Plain TCP is the default. --tls-cert FILE --tls-key FILE serves TLS only (1.2 or\n"
                 "later); --tls-client-ca FILE also requires client certificates signed by that CA.\n"
                 "Keys must be readable by their owner only. See man tarlink for the openssl commands\n"
                 "that make a small site's certificates.\n\n"
                 "--advertise registers the listener with the Avahi daemon (DNS-SD) as a _tarlink._tcp\n"
                 "service called NAME (default: the host name; a name taken on the network becomes\n"
                 "\"NAME #2\"), with the served COM numbers, TLS and a stable server id, and each\n"
                 "--rfc2217 listener as _rfc2217._tcp.\n\n"
                 "--status [ADDRESS:]PORT serves, over HTTP on 127.0.0.1 unless ADDRESS is given:\n"
                 "/metrics in the Prometheus text format (bytes, opens, refusals, device losses,\n"
                 "holders, lines, connections), /status.json for scripts and / a page for a person\n"
                 "(it reloads itself). --allow applies to it, and with --tls-cert it is HTTPS.\n\n"
                 "--trace FILE (or --trace-dir DIR, a file per COM port) writes every byte each way\n"
                 "between a client and a served port, as hex and text with the time in microseconds,\n"
                 "and every change of lines and settings. Lines are like (the hex column is padded to\n"
                 "16 bytes)\n"
                 "  2026-12-13T18:01:02.123456Z COM3 -> 0000  48 69 0d 0a  |Hi..|\n"
                 "  2026-12-13T18:01:02.123500Z COM3 -- DTR on\n"
                 "with -> to the device, <- from it and -- a change; a chunk of bytes is one group of\n"
                 "lines of up to 16 bytes, the hex number its offset. A file that would pass\n"
                 "--trace-max-mib is renamed FILE.1 and begun anew. A trace that cannot be opened stops\n"
                 "serve at start; one that cannot be written later stops, and serving goes on. A trace\n"
                 "file that is a symbolic link is not followed (serve stops at start). A FIFO is written\n"
                 "without waiting: a slow reader loses lines (up to 1 MiB is held; the count dropped is\n"
                 "logged), not service; one nobody reads yet gets the trace once a reader opens it.\n\n"
                 "The log goes to stderr, each line naming its source once (\"tarlink: \" or a\n"
                 "category of the library such as \"corvanet.server: \") and starting with the time in\n"
                 "UTC, to the millisecond:\n"
                 "  2026-12-13T18:01:02.123Z tarlink: listening on all addresses port 1024\n"
                 "With systemd's journal as stderr (JOURNAL_STREAM names it), the journal keeps the\n"
                 "time: each line starts with its priority instead (<3> error, <4> warning, <6> info,\n"
                 "<7> debug) for journalctl -p, and tarlink's own lines drop \"tarlink: \".\n\n")
             + kExitCodes,
         {{QStringLiteral("listen")}, {QStringLiteral("bind")}, {QStringLiteral("com")}, {QStringLiteral("keepalive")},
          {QStringLiteral("takeover")}, {QStringLiteral("max-clients")}, {QStringLiteral("allow")},
          {QStringLiteral("verbose")}, {QStringLiteral("rfc2217")}, {QStringLiteral("advertise")},
          {QStringLiteral("tls-cert")}, {QStringLiteral("tls-key")}, {QStringLiteral("tls-client-ca")},
          {QStringLiteral("status")}, {QStringLiteral("trace")}, {QStringLiteral("trace-dir")},
          {QStringLiteral("trace-max-mib")}}},
        {QStringLiteral("ports"), {},
         QStringLiteral("list this computer's serial devices and their COM numbers"),
         QStringLiteral(
             "Lists this computer's serial devices (name, description, USB vendor and product,\n"
             "serial number where known) and the COM number each is served as under the current\n"
             "mapping; give the same --com options as to serve. Then every mapped COM number whose\n"
             "device the listing does not show, by number, with the path as given and whether it\n"
             "is there.\n\n")
             + kMapping + kExitCodes,
         {{QStringLiteral("com"),
           QStringLiteral("List COM port N as served from DEVICE, e.g. 3=/dev/ttyUSB0, or N alone for "
                          "/dev/ttyS{N-1}: the --com options given to serve (repeatable).")}}},
        {QStringLiteral("list"), {QStringLiteral("HOST[:PORT]"), QStringLiteral("--browse [SECONDS]")},
         QStringLiteral("print the COM ports a server can open, or the servers on the network"),
         QStringLiteral(
             "list HOST[:PORT] connects to a tarlink server as a client and prints the COM ports it\n"
             "can open, one a line (PORT defaults to 1024).\n\n"
             "list --browse [SECONDS] prints every tarlink server advertised on the local network\n"
             "(serve --advertise), one a line: name, address, port, COM numbers, tls or plain,\n"
             "separated by tabs; for SECONDS, else until the Avahi daemon has answered.\n\n")
             + kClientTls + kExitCodes,
         {{QStringLiteral("browse")}, {QStringLiteral("tls")}, {QStringLiteral("tls-ca")}, kClientCert,
          {QStringLiteral("tls-key")}, {QStringLiteral("tls-insecure")}}},
        {QStringLiteral("break"), {QStringLiteral("LINK [MS]")},
         QStringLiteral("send a break on the remote port behind an attach's link"),
         QStringLiteral(
             "break LINK [MS] asks the running tarlink attach that made LINK to hold the remote\n"
             "port's transmit line in the break state for MS milliseconds (default 250, at most\n"
             "10000). A pseudo-terminal cannot pass a break to attach, so tcsendbreak() on the link\n"
             "does nothing. Over RFC 2217 attach sends SET-CONTROL break on, then off, and break\n"
             "exits 0 once the server has its line in the break state. The tarlink protocol carries\n"
             "no break: break is refused with exit code 1, as when no attach of this user serves\n"
             "LINK.\n\n")
             + kExitCodes,
         {}},
        {QStringLiteral("attach"),
         {QStringLiteral("HOST[:PORT] --com N[=LINK]..."), QStringLiteral("rfc2217://HOST:PORT[=LINK]")},
         QStringLiteral("make remote COM ports local pseudo-terminals"),
         QStringLiteral(
             "attach HOST[:PORT] --com N[=LINK] ... makes remote COM port N a local pseudo-terminal\n"
             "that any program can open at LINK (a symlink; default $XDG_RUNTIME_DIR/tarlink/HOST-COMN,\n"
             "else /tmp/tarlink-$UID/HOST-COMN); up to 16 --com. Bytes pass unchanged\n"
             "both ways; speed, stop bits and flow control set on the link are applied to the remote\n"
             "port (a Linux pty always reports 8 data bits, no parity, so those stay as opened). A pty\n"
             "has no modem lines: give --dtr and --rts for the remote DTR and RTS after open (else\n"
             "they stay as the server opens them); --verbose logs the remote CD, CTS, DSR and RI\n"
             "changes. A lost server is reconnected (0.5 s to 10 s apart) with the links kept and the\n"
             "ports checked again. What the server says is printed; a remote device that goes away\n"
             "hangs its pty up until it is back; an attach replaced by another client exits 1.\n"
             "SIGINT or SIGTERM closes the remote ports, removes the links and exits 0.\n\n"
             "attach rfc2217://HOST:PORT[=LINK] does the same for the one port of an RFC 2217\n"
             "(Telnet COM-PORT-OPTION) server, e.g. ser2net or tarlink serve --rfc2217 (default\n"
             "LINK: HOST-PORT in the folder above); it takes no --com and no TLS.\n\n"
             "While a remote device is away, or after the connection ended with bytes the server may\n"
             "not have taken, the pty is hung up and the link removed (opening it fails with \"no\n"
             "such file\"), so a program that opens it again never reaches another program's pty;\n"
             "the link comes back with a new pty when the port is served again. A connection lost\n"
             "with nothing in flight keeps the pty. A Linux pty cannot pass a break: tcsendbreak()\n"
             "on the link succeeds and sends nothing. Use tarlink break LINK instead.\n\n")
             + kClientTls + kExitCodes,
         {{QStringLiteral("com"),
           QStringLiteral("Make remote COM port N a local pseudo-terminal at the symbolic link LINK "
                          "(default: HOST-COMN in $XDG_RUNTIME_DIR/tarlink, else in /tmp/tarlink-$UID); "
                          "repeatable, up to 16."),
           QStringLiteral("N[=LINK]")},
          {QStringLiteral("dtr")}, {QStringLiteral("rts")},
          {QStringLiteral("verbose"), QStringLiteral("Log the remote ports' CD, CTS, DSR and RI changes.")},
          {QStringLiteral("tls")}, {QStringLiteral("tls-ca")}, kClientCert, {QStringLiteral("tls-key")},
          {QStringLiteral("tls-insecure")}}},
    };
}

// The text with its paragraphs filled to kHelpWidth columns, every line indented by `indent`
// spaces; lines that start with a space and empty lines stay as they are.
QString Filled(const QString& text, int indent)
{
    // Put before every output line, verbatim example lines included.
    const QString margin(indent, QLatin1Char(' '));
    QStringList lines;
    QString line;
    // Flushes the paragraph being built; an empty one adds nothing, so two breaks in a row make no
    // extra line.
    const auto endLine = [&] {
        if (!line.isEmpty())
            lines << margin + line;
        line.clear();
    };
    // A source line that is neither empty nor indented is joined to the line being built, so a
    // paragraph wrapped over several source lines comes out as one.
    for (const QString& source : text.split(QLatin1Char('\n'))) {
        // An empty source line is kept as an empty output line without margin. An indented one is
        // an example, kept whole behind the margin and never wrapped, even past kHelpWidth.
        if (source.isEmpty() || source.startsWith(QLatin1Char(' '))) {
            endLine();
            lines << (source.isEmpty() ? QString() : margin + source);
            continue;
        }
        // Runs of spaces inside a paragraph collapse to one, since empty words are skipped.
        for (const QString& word : source.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Example: indent 6, a line of 70 characters and a word of 4 make 6 + 70 + 1 + 4 = 81
            // columns, and the word moves to a new line when that exceeds kHelpWidth. A word wider
            // than the width still goes on a line of its own, because an empty line takes any
            // word.
            if (!line.isEmpty() && indent + line.size() + 1 + word.size() > kHelpWidth)
                endLine();
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
    }
    // The last paragraph has no empty line after it, so it is flushed here.
    endLine();
    // There is no newline after the last line; callers add their own.
    return lines.join(QLatin1Char('\n'));
}

// Formats one option for a command's help from the parser's option and the command's
// CommandOption.
QString OptionLines(const QCommandLineOption& option, const CommandOption& shown)
{
    // Names of one character get one dash and others two, in the order the parser holds them:
    // names h and help give "-h, --help".
    QString names;
    for (const QString& name : option.names())
        names += (names.isEmpty() ? QString() : QStringLiteral(", ")) + (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    // The command's value name wins over the parser's, so an option shared by commands can show a
    // different placeholder in each.
    const QString valueName = shown.valueName.isEmpty() ? option.valueName() : shown.valueName;
    if (!valueName.isEmpty())
        names += QStringLiteral(" <%1>").arg(valueName);
    // Each option takes two or more lines: the names two spaces in, then the description filled
    // six spaces in, ending with a newline.
    return QStringLiteral("  %1\n%2\n").arg(names, Filled(shown.words.isEmpty() ? option.description() : shown.words, 6));
}

} // namespace

bool CommandInfo::takes(const QString& option) const
{
    // Matches on the option's main name only, with a linear search.
    return std::any_of(options.cbegin(), options.cend(), [&](const CommandOption& o) { return o.name == option; });
}

const QList<CommandInfo>& Commands()
{
    // Built on first use and kept for the process, so the pointers CommandNamed() returns stay
    // valid.
    static const QList<CommandInfo> commands = MakeCommands();
    return commands;
}

const CommandInfo* CommandNamed(const QString& name)
{
    // A linear search over the table; an unknown name gives nullptr, which callers must check.
    for (const CommandInfo& command : Commands()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

QString GlobalHelp()
{
    // The one-sentence description is filled with no indent, and each command then gets one line.
    QString text = QStringLiteral("Usage: tarlink COMMAND [options]\n")
                   + Filled(QStringLiteral("Shares this computer's serial ports with remote Tarlink clients over TCP, "
                                           "and makes another computer's ports local."),
                            0)
                   + QStringLiteral("\n\nCommands:\n");
    // Names are padded to 8 columns so the summaries line up; leftJustified does not cut a longer
    // name, which would push its summary to the right.
    for (const CommandInfo& command : Commands())
        text += QStringLiteral("  %1 %2\n").arg(command.name.leftJustified(8), command.summary);
    // The help and version lines are written here by hand, not taken from a parser.
    text += QStringLiteral("\n\"tarlink COMMAND --help\" shows what a command does and the options it takes.\n\n"
                           "Options:\n"
                           "  -h, --help     this help, or with a command that command's\n"
                           "  -v, --version  the version\n\n")
            + Filled(kExitCodes, 0) + QLatin1Char('\n');
    return text;
}

// Builds the usage lines, the filled description and the option list for one command, using `all`
// for the parser's names, value names and default descriptions.
QString CommandHelp(const CommandInfo& command, const QList<QCommandLineOption>& all)
{
    QString text;
    // A command without synopses still gets one usage line, with only its name and [options].
    const QStringList synopses = command.synopses.isEmpty() ? QStringList {QString()} : command.synopses;
    for (const QString& synopsis : synopses) {
        QStringList usage {QStringLiteral("tarlink"), command.name};
        if (!synopsis.isEmpty())
            usage << synopsis;
        usage << QStringLiteral("[options]");
        // Later synopses are indented seven spaces, the width of "Usage: ", so they line up under
        // the first.
        text += (text.isEmpty() ? QStringLiteral("Usage: ") : QStringLiteral("       ")) + usage.join(QLatin1Char(' '))
                + QLatin1Char('\n');
    }
    text += QStringLiteral("\n%1\n\nOptions:\n").arg(Filled(command.description, 0));
    // Options follow the command's order. One whose name matches the first name of no option in
    // `all` is left out of the help without notice.
    for (const CommandOption& shown : command.options) {
        const auto option = std::find_if(all.cbegin(), all.cend(),
                                         [&](const QCommandLineOption& o) { return o.names().constFirst() == shown.name; });
        if (option != all.cend())
            text += OptionLines(*option, shown);
    }
    // Every command's help ends with -h, which no command lists itself.
    text += QStringLiteral("  -h, --help\n      this help\n");
    return text;
}

std::optional<QString> ForeignOption(const CommandInfo& command, const QCommandLineParser& parser)
{
    // optionNames() gives the options set on this command line, by the names they were given
    // under. help, h and help-all are allowed for every command; any other name the command does
    // not take is returned, the first in the parser's order.
    for (const QString& name : parser.optionNames()) {
        if (!command.takes(name) && name != QLatin1String("help") && name != QLatin1String("h")
            && name != QLatin1String("help-all"))
            return name;
    }
    // nullopt when every option given belongs to the command.
    return std::nullopt;
}

} // namespace corvanet
