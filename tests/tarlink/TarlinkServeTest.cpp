// "tarlink serve" as a child process, driven over loopback TCP by a raw wire peer, with a pty
// as COM1: what it says on stderr, serving one client after another, refusing a second one,
// stopping on SIGINT and SIGTERM, and its command line.

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"
#include "support/RowName.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>
#include <termios.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PtyPair;
using testsupport::waitUntil;
using testsupport::WirePeer;

// Request "1" with every port on COM k+1, 115200,N,8,1 and no handshaking.
Message serialSetup()
{
    // One entry per port: k runs from 0 to kPortCount-1, and the third field is the COM number as
    // text, so k = 0 gives "1" and k = 3 gives "4".
    std::array<PortSerialFields, kPortCount> ports;
    for (int k = 0; k < int(ports.size()); ++k)
        ports[size_t(k)] = {"115200,N,8,1", "0", std::to_string(k + 1)};
    return SerialSetupRequest(ports);
}

using testsupport::TarlinkProcess;

class TarlinkServe : public testing::Test {
protected:
    void SetUp() override
    {
        // The pty must be usable before its slave path is given to the server as COM1; otherwise
        // the process would start with a bad device name.
        ASSERT_TRUE(m_pty.isValid());
        // Listening on port 0 lets the system choose a free TCP port, so parallel runs do not
        // collide; --verbose is needed by the test that counts "received code" lines.
        m_server = std::make_unique<TarlinkProcess>(
            QStringList {QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("0"),
                         QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--com"),
                         QStringLiteral("1=") + m_pty.slavePath(), QStringLiteral("--verbose")});
        // The chosen port is only known once the running server reports it; a 0 here fails the
        // setup and prints the server's stderr to show why.
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
    }

    // Connects a peer, which the server announces, and opens port 0 (COM1) for it.
    void connectAndOpen(WirePeer& peer, int connection)
    {
        // The ASSERTs here only end this helper; callers continue after a failed connect, so their
        // later checks report the follow-on failures too.
        ASSERT_TRUE(peer.connectTo(m_port));
        // The count lets the second client wait for the second "client connected" line, instead of
        // matching the first client's line that is still in stderr.
        ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("client connected"), connection));
        // The serial settings go before the open request, as in every test here, so port 0 opens
        // with 115200,N,8,1 and COM1.
        peer.send(serialSetup());
        peer.send(OpenRequest(0));
        EXPECT_EQ(peer.portList(), ""); // COM1 is in use now
    }

    // The server holds the slave side as its COM1 device; the test reads and writes the other side
    // to play the attached device.
    PtyPair m_pty;
    std::unique_ptr<TarlinkProcess> m_server;
    // Filled in by SetUp, and filled in again by any test that starts its own server.
    quint16 m_port = 0;
};

TEST_F(TarlinkServe, CarriesOutRequestsOnThePty)
{
    WirePeer peer;
    ASSERT_TRUE(peer.connectTo(m_port));
    // Before any open, the list names COM1 (with a trailing space), so it is free. After the open
    // at 79 it is empty, so COM1 is taken.
    EXPECT_EQ(peer.portList(), "1 ");
    peer.send(serialSetup());
    peer.send(OpenRequest(0));
    // Sent after the open and before any data is checked, so that bytes arriving from the pty are
    // passed on to the peer.
    peer.send(RxRequest(true, 0));
    EXPECT_EQ(peer.portList(), "");

    peer.transmit(" to the device ", 0);
    // 15 is the length of " to the device ", including its leading and trailing spaces.
    EXPECT_EQ(m_pty.readFromPort(15), QByteArray(" to the device "));

    m_pty.writeToPort("from Quiv48 the device");
    // 22 is the length of "from Quiv48 the device", so the wait ends once the whole message has
    // come through port 0.
    EXPECT_EQ(peer.waitForData(0, 22), QByteArray("from Quiv48 the device"));

    peer.send(CloseRequest(0));
    // Closing gives COM1 back, so the free list shows "1 " again.
    EXPECT_EQ(peer.portList(), "1 ");
    EXPECT_GT(m_server->countInStderr(QStringLiteral("received code")), 0); // --verbose logs requests
}

// One way for a client to leave. The name labels the test row; leave is a WirePeer member function
// called on the first peer.
struct LeavingCase {
    const char* name;
    void (WirePeer::*leave)();
};

class TarlinkServeLeaving : public TarlinkServe, public testing::WithParamInterface<LeavingCase> {};

TEST_P(TarlinkServeLeaving, SaysWhenClientsComeAndGoAndServesTheNext)
{
    {
        // The inner block ends this peer's life before the next client connects, whichever way it
        // left.
        WirePeer first;
        connectAndOpen(first, 1);
        (first.*GetParam().leave)();
    }
    // "client disconnected" must appear whether the peer closed or reset the connection.
    ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("client disconnected")));
    // Listening never stopped: no word of listening again.
    EXPECT_FALSE(m_server->stderrText().contains(QStringLiteral("listening again"))) << m_server->stderrText().toStdString();

    WirePeer next;
    ASSERT_TRUE(next.connectTo(m_port));
    ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("client connected"), 2));
    // Seeing "1 " proves the server closed COM1 for the client that left; otherwise the next open
    // would find it busy.
    EXPECT_EQ(next.portList(), "1 "); // the first client's port was closed when it left
    next.send(serialSetup());
    next.send(OpenRequest(0));
    next.transmit("again", 0);
    // 5 bytes, the length of "again", reach the device through the same pty, so the port was
    // opened again for the new client.
    EXPECT_EQ(m_pty.readFromPort(5), QByteArray("again"));
}

// One row closes the connection in an orderly way and one resets it; both must lead to the same
// disconnect handling.
INSTANTIATE_TEST_SUITE_P(Tarlink, TarlinkServeLeaving,
                         testing::Values(LeavingCase{"ClosesTheConnection", &WirePeer::disconnect},
                                         LeavingCase{"ResetsTheConnection", &WirePeer::reset}),
                         testsupport::RowName());

// One client at a time, as a single-client server serves: a second one is told why in words
// (a notice) and closed, and the first goes on.
TEST_F(TarlinkServe, WithMaxClientsOneASecondClientIsToldWhy)
{
    // Replaces the server from SetUp with one limited to one client, so the port has to be read
    // again at 131.
    m_server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, {{1, m_pty.slavePath()}})
                                                << QStringLiteral("--max-clients") << QStringLiteral("1"));
    m_port = m_server->listeningPort();
    ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
    WirePeer first;
    connectAndOpen(first, 1);
    WirePeer second;
    ASSERT_TRUE(second.connectTo(m_port));
    // Code "6" carries the notice; the message is its code followed by one text field, hence size
    // 2.
    const WirePeer::Message notice = second.waitForCode("6");
    ASSERT_EQ(notice.size(), 2u) << m_server->stderrText().toStdString();
    EXPECT_EQ(notice[1], "the server already serves its most clients (1): try again later");
    // After the notice, the server closes the second connection.
    EXPECT_TRUE(second.waitForClose());
    // An empty free list shows the first client still holds COM1 after the refusal.
    EXPECT_EQ(first.portList(), "");
    // A refused client is never announced, so exactly one "client connected" line appears.
    EXPECT_EQ(m_server->countInStderr(QStringLiteral("client connected")), 1);
}

// One signal that must stop the server; the name labels the test row.
struct SignalCase {
    const char* name;
    int signal;
};

class TarlinkServeSignal : public TarlinkServe, public testing::WithParamInterface<SignalCase> {};

// The output speed of the pty: a serial port that closes puts back the settings the device had
// before it was opened; one left open keeps its own.
speed_t ptySpeed(const PtyPair& pty)
{
    // Zero-initialised so the struct holds a defined value before tcgetattr fills it in from the
    // master side.
    struct termios tio {};
    tcgetattr(pty.masterFd(), &tio);
    return cfgetospeed(&tio);
}

TEST_P(TarlinkServeSignal, ClosesEveryPortAndExitsZero)
{
    // Read before any open, as the value the server must put back when it closes the port.
    const speed_t before = ptySpeed(m_pty);
    WirePeer peer;
    connectAndOpen(peer, 1);
    // While open, the port runs at the 115200 from serialSetup().
    ASSERT_EQ(ptySpeed(m_pty), speed_t(B115200));
    // If the pty already ran at 115200, the check at 174 could not tell a restored setting from
    // one left unchanged.
    ASSERT_NE(before, speed_t(B115200));

    // The signal goes straight to the child's pid; kill returns 0 when it was delivered.
    ASSERT_EQ(::kill(pid_t(m_server->process().processId()), GetParam().signal), 0);
    ASSERT_TRUE(m_server->waitForExit());
    EXPECT_EQ(m_server->process().exitStatus(), QProcess::NormalExit);
    // A clean stop means a normal exit with code 0, not death by the signal.
    EXPECT_EQ(m_server->process().exitCode(), 0) << m_server->stderrText().toStdString();
    EXPECT_GT(m_server->countInStderr(QStringLiteral("closing every port")), 0);
    // Getting the earlier speed back proves COM1 was really closed before the process exited.
    EXPECT_EQ(ptySpeed(m_pty), before);
    // The connected peer also sees its connection closed.
    EXPECT_TRUE(peer.waitForClose());
}

INSTANTIATE_TEST_SUITE_P(Tarlink, TarlinkServeSignal,
                         testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM}),
                         testsupport::RowName());

// --- The command line ---

struct BadCommandLine {
    // Labels the test row.
    const char* name;
    // Passed to tarlink unchanged as its command line.
    QStringList arguments;
    const char* saying; // part of the message on stderr
};

// Runs each BadCommandLine row as its own test.
class TarlinkCommandLine : public testing::TestWithParam<BadCommandLine> {};

TEST_P(TarlinkCommandLine, RefusedWithAClearMessage)
{
    TarlinkProcess tarlink(GetParam().arguments);
    ASSERT_TRUE(tarlink.waitForExit());
    EXPECT_EQ(tarlink.process().exitStatus(), QProcess::NormalExit);
    // Command-line refusals exit with 2, unlike the bind failure at 298, which only has to be
    // nonzero.
    EXPECT_EQ(tarlink.process().exitCode(), 2);
    EXPECT_TRUE(tarlink.stderrText().contains(QLatin1String(GetParam().saying))) << tarlink.stderrText().toStdString();
}

// Each message is matched as a substring, so a row such as UnknownOption needs only "frobnicate"
// to appear.
INSTANTIATE_TEST_SUITE_P(
    Tarlink, TarlinkCommandLine,
    testing::Values(
        BadCommandLine {"NoCommand", {}, "expected a command: serve, ports, list, attach or break"},
        BadCommandLine {"UnknownCommand", {"listen"}, "unknown command \"listen\""},
        // A word too many is named as such; serve's NAME is only for --advertise.
        BadCommandLine {"ServeNameWithoutAdvertise", {"serve", "Bench"},
                        "serve takes no argument \"Bench\" without --advertise: a NAME is the name it advertises"},
        BadCommandLine {"ServeTwoNames", {"serve", "--advertise", "Bench", "extra"},
                        "serve takes one NAME to advertise, not also \"extra\""},
        BadCommandLine {"PortsExtraWord", {"ports", "extra"}, "ports takes no argument \"extra\""},
        BadCommandLine {"ListWithoutHost", {"list"}, "list needs HOST[:PORT]"},
        BadCommandLine {"ListExtraWord", {"list", "localhost", "extra"}, "list takes one HOST[:PORT], not also \"extra\""},
        BadCommandLine {"AttachExtraWord", {"attach", "localhost", "extra", "--com", "1"},
                        "attach takes one HOST[:PORT], not also \"extra\""},
        BadCommandLine {"ServeTakesNoDtr", {"serve", "--dtr", "on"}, "serve takes no --dtr (see tarlink serve --help)"},
        BadCommandLine {"ListTakesNoTakeover", {"list", "--takeover", "localhost"}, "list takes no --takeover"},
        BadCommandLine {"PortsTakesNoTls", {"ports", "--tls"}, "ports takes no --tls"},
        BadCommandLine {"AttachTakesNoListen", {"attach", "localhost", "--com", "1", "--listen", "5"}, "attach takes no --listen"},
        BadCommandLine {"ComGivenTwice", {"serve", "--com", "2=/dev/null", "--com", "2=/dev/zero"}, "COM2 is given twice"},
        BadCommandLine {"PortsComGivenTwice", {"ports", "--com", "2=/dev/null", "--com", "2=/dev/zero"}, "COM2 is given twice"},
        BadCommandLine {"UnknownOption", {"serve", "--frobnicate"}, "frobnicate"},
        BadCommandLine {"ListenPortTooLarge", {"serve", "--listen", "70000"}, "--listen needs a TCP port"},
        BadCommandLine {"ListenPortNotANumber", {"serve", "--listen", "http"}, "--listen needs a TCP port"},
        BadCommandLine {"BindNotAnAddress", {"serve", "--bind", "somewhere"}, "--bind needs an IP address"},
        BadCommandLine {"ComNumberTooLarge", {"serve", "--com", "17=/dev/null"}, "--com needs N=DEVICE"},
        BadCommandLine {"ComWithoutDevice", {"serve", "--com", "3="}, "--com needs N=DEVICE"},
        BadCommandLine {"ComWithoutNumber", {"serve", "--com", "=/dev/null"}, "--com needs N=DEVICE"},
        BadCommandLine {"ComNotANumber", {"serve", "--com", "three"}, "--com needs N=DEVICE"},
        BadCommandLine {"KeepAliveNegative", {"serve", "--keepalive", "-5"}, "--keepalive needs a number"},
        BadCommandLine {"KeepAliveNotANumber", {"serve", "--keepalive", "often"}, "--keepalive needs a number"},
        BadCommandLine {"AllowNotAnAddress", {"serve", "--allow", "somewhere"}, "--allow needs ADDRESS"},
        BadCommandLine {"AllowPrefixTooLong", {"serve", "--allow", "10.0.0.0/33"}, "--allow needs ADDRESS"},
        BadCommandLine {"TraceAndTraceDir", {"serve", "--trace", "a", "--trace-dir", "b"},
                        "--trace and --trace-dir cannot be given together"},
        BadCommandLine {"TraceEmpty", {"serve", "--trace", ""}, "--trace needs a file"},
        BadCommandLine {"TraceDirEmpty", {"serve", "--trace-dir", ""}, "--trace-dir needs a folder"},
        BadCommandLine {"TraceMaxZero", {"serve", "--trace", "a", "--trace-max-mib", "0"}, "--trace-max-mib needs a whole number"},
        BadCommandLine {"TraceMaxNegative", {"serve", "--trace", "a", "--trace-max-mib", "-3"}, "--trace-max-mib needs a whole number"},
        BadCommandLine {"TraceMaxFraction", {"serve", "--trace", "a", "--trace-max-mib", "0.5"}, "--trace-max-mib needs a whole number"},
        BadCommandLine {"TraceMaxNotANumber", {"serve", "--trace", "a", "--trace-max-mib", "lots"}, "--trace-max-mib needs a whole number"},
        BadCommandLine {"TraceMaxTooLarge", {"serve", "--trace", "a", "--trace-max-mib", "1048577"}, "--trace-max-mib needs a whole number"},
        BadCommandLine {"PortsTakesNoTrace", {"ports", "--trace", "a"}, "ports takes no --trace"}),
    testsupport::RowName());

// What a server serves when told little: a fresh install (no mapping at all) serves nothing and
// says how to name a device; "--com N" alone names the built-in port /dev/ttyS{N-1}.
struct ServedByDefault {
    // Labels the test row.
    const char* name;
    // Added after serveArguments(0, {}), which maps no COM port by itself.
    QStringList comOptions;
    int com;             // the COM number a client opens
    const char* refusal; // in the server's log when that open is refused
    // Whether stderr must say how to name a device with --com.
    bool saysHowToName;
};

class TarlinkServeDefaults : public testing::TestWithParam<ServedByDefault> {};

TEST_P(TarlinkServeDefaults, ServeOnlyWhatTheOperatorNamed)
{
    // No CORVANET_COMn either, as on a fresh machine.
    QMap<QString, QString> noMapping;
    // CORVANET_COM1 through CORVANET_COM16 are all put in the map with empty values, and the map
    // goes to the process as its third argument.
    for (int n = 1; n <= 16; ++n)
        noMapping.insert(QStringLiteral("CORVANET_COM%1").arg(n), QString());
    // Port 0 and an empty mapping, so only the row's comOptions can name a device.
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {}) + GetParam().comOptions, {}, noMapping);
    const quint16 port = server.listeningPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();
    EXPECT_EQ(server.stderrText().contains(QStringLiteral("serving no COM port: name each device to serve with --com")),
              GetParam().saysHowToName)
        << server.stderrText().toStdString();

    WirePeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    std::array<PortSerialFields, kPortCount> setup;
    // Every entry names the row's COM number, so the open of port 0 asks for that COM.
    setup.fill({"115200,N,8,1", "0", std::to_string(GetParam().com)});
    peer.send(SerialSetupRequest(setup));
    peer.send(OpenRequest(0));
    // A refused open is answered with code "1" and "False".
    EXPECT_EQ(peer.waitForCode("1"), (WirePeer::Message {"1", "False"}));
    // The refusal text shows why. With "--com 3" alone, the device is /dev/ttyS2 (3 minus 1); COM1
    // stays unserved.
    EXPECT_TRUE(server.waitForStderr(QLatin1String(GetParam().refusal))) << server.stderrText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Tarlink, TarlinkServeDefaults,
    testing::Values(ServedByDefault {"NoMappingServesNothing", {}, 1, "COM1 is not served", true},
                    ServedByDefault {"NoMappingNotEvenTtyS", {}, 4, "COM4 is not served", true},
                    // Whether or not this machine has the port, the open goes to its usual name.
                    ServedByDefault {"ComNumberAloneIsTtyS", {"--com", "3"}, 3, "(/dev/ttyS2)", false},
                    ServedByDefault {"ComNumberAloneServesNoOther", {"--com", "3"}, 1, "COM1 is not served", false}),
    testsupport::RowName());

TEST(TarlinkListen, PortInUseIsRefusedWithAClearMessage)
{
    // The holder keeps its port bound for the whole test, so tarlink's listen on the same port
    // must fail.
    QTcpServer holder;
    // Port 0 lets the system pick a free port; serverPort() then gives the port actually held.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    TarlinkProcess tarlink({QStringLiteral("serve"), QStringLiteral("--listen"), QString::number(holder.serverPort()),
                            QStringLiteral("--bind"), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(tarlink.waitForExit());
    EXPECT_EQ(tarlink.process().exitStatus(), QProcess::NormalExit);
    // Only a nonzero code is required here, not the 2 used for command-line refusals.
    EXPECT_NE(tarlink.process().exitCode(), 0);
    EXPECT_TRUE(tarlink.stderrText().contains(
        QStringLiteral("cannot listen on 127.0.0.1 port %1").arg(holder.serverPort())))
        << tarlink.stderrText().toStdString();
}

// The standard output of "tarlink ARGUMENTS", which must exit 0.
QString helpOf(const QStringList& arguments)
{
    // Uses EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and
    // this one returns a value.
    TarlinkProcess tarlink(arguments);
    EXPECT_TRUE(tarlink.waitForExit());
    EXPECT_EQ(tarlink.process().exitCode(), 0) << arguments.join(u' ').toStdString();
    // Only standard output counts as the help text.
    return QString::fromLocal8Bit(tarlink.process().readAllStandardOutput());
}

TEST(TarlinkHelp, TheGlobalHelpListsTheCommandsAndEachCommandHasItsOwn)
{
    const QString global = helpOf({QStringLiteral("--help")});
    // The two-space indent matches command names in the command list, not the same words inside
    // prose.
    for (const char* line : {"  serve ", "  ports ", "  list ", "  attach ", "tarlink COMMAND --help"})
        EXPECT_TRUE(global.contains(QLatin1String(line))) << line;
    // The global page names commands and leaves their options to each command's own help.
    EXPECT_FALSE(global.contains(QLatin1String("--listen")));
    EXPECT_LT(global.count(u'\n'), 30);
    // --help-all prints the same page as --help.
    EXPECT_EQ(helpOf({QStringLiteral("--help-all")}), global);
    // A command's help names its own options only.
    const QString attach = helpOf({QStringLiteral("attach"), QStringLiteral("--help")});
    EXPECT_TRUE(attach.contains(QLatin1String("--dtr")));
    EXPECT_FALSE(attach.contains(QLatin1String("--listen")));
    const QString list = helpOf({QStringLiteral("list"), QStringLiteral("--help-all")});
    EXPECT_TRUE(list.contains(QLatin1String("--browse")));
    EXPECT_FALSE(list.contains(QLatin1String("--takeover")));
}

struct HelpPage {
    const char* name;
    QStringList arguments;
    const char* usage; // its first line
};

class TarlinkHelpPage : public testing::TestWithParam<HelpPage> {};

TEST_P(TarlinkHelpPage, FitsEightyColumnsAndSpeaksOfItsOwnCommand)
{
    const QString help = helpOf(GetParam().arguments);
    const QStringList lines = help.split(u'\n');
    // More than 5 lines rules out a page that is only a usage line or an error.
    ASSERT_GT(lines.size(), 5) << help.toStdString();
    // The first line must be the row's usage line.
    EXPECT_EQ(lines.first(), QLatin1String(GetParam().usage));
    for (const QString& line : lines) {
        // Each line, not the page as a whole, has to fit in 80 columns.
        EXPECT_LE(line.size(), 80) << line.toStdString();
        // No option is described with the words of several commands ("serve: ... attach: ...").
        EXPECT_FALSE(QRegularExpression(QStringLiteral("^      (serve|ports|list|attach)(, \\w+)*: ")).match(line).hasMatch())
            << line.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tarlink, TarlinkHelpPage,
    testing::Values(HelpPage {"Global", {"--help"}, "Usage: tarlink COMMAND [options]"},
                    HelpPage {"Serve", {"serve", "--help"}, "Usage: tarlink serve [--advertise [NAME]] [options]"},
                    HelpPage {"Ports", {"ports", "--help"}, "Usage: tarlink ports [options]"},
                    HelpPage {"List", {"list", "--help"}, "Usage: tarlink list HOST[:PORT] [options]"},
                    HelpPage {"Attach", {"attach", "--help"}, "Usage: tarlink attach HOST[:PORT] --com N[=LINK]... [options]"},
                    HelpPage {"Break", {"break", "--help"}, "Usage: tarlink break LINK [MS] [options]"}),
    testsupport::RowName());

// An option that several commands take, as each command's help describes it.
struct OptionInHelp {
    // Labels the test row.
    const char* name;
    // Whose --help is read.
    const char* command;
    const char* option; // its heading line, less the indent
    const char* says;   // in its description
    // Text that must not appear in that command's description, such as another command's wording.
    const char* saysNot;
};

class TarlinkOptionHelp : public testing::TestWithParam<OptionInHelp> {};

TEST_P(TarlinkOptionHelp, EachCommandDescribesItInItsOwnWords)
{
    const QString help = helpOf({QLatin1String(GetParam().command), QStringLiteral("--help")});
    // The heading stands alone on its line, indented two spaces, for example "\n  --verbose\n".
    const QString heading = QStringLiteral("\n  %1\n").arg(QLatin1String(GetParam().option));
    const qsizetype start = help.indexOf(heading);
    ASSERT_GE(start, 0) << heading.toStdString() << " missing from:\n" << help.toStdString();
    // The search starts at the heading's own closing newline, so an option heading right after it
    // ends the description even when the description is empty.
    const qsizetype end = help.indexOf(QStringLiteral("\n  -"), start + heading.size() - 1);
    // simplified() joins wrapped lines, so a phrase split over two lines still matches.
    const QString words = help.mid(start + heading.size(), end - start - heading.size()).simplified();
    EXPECT_TRUE(words.contains(QLatin1String(GetParam().says))) << words.toStdString();
    EXPECT_FALSE(words.contains(QLatin1String(GetParam().saysNot))) << words.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Tarlink, TarlinkOptionHelp,
    testing::Values(OptionInHelp {"ServeCom", "serve", "--com <N=DEVICE[,shared]>", "Serve COM port N from DEVICE", "LINK"},
                    OptionInHelp {"PortsCom", "ports", "--com <N=DEVICE[,shared]>", "List COM port N", "LINK"},
                    OptionInHelp {"AttachCom", "attach", "--com <N[=LINK]>", "local pseudo-terminal", "DEVICE"},
                    OptionInHelp {"ServeVerbose", "serve", "--verbose", "each request and reply", "CTS"},
                    OptionInHelp {"AttachVerbose", "attach", "--verbose", "CD, CTS, DSR and RI", "request"},
                    OptionInHelp {"ServeTlsCert", "serve", "--tls-cert <FILE>", "Serve TLS only", "client's"},
                    OptionInHelp {"ListTlsCert", "list", "--tls-cert <FILE>", "This client's certificate", "Serve"},
                    OptionInHelp {"AttachTlsCert", "attach", "--tls-cert <FILE>", "This client's certificate", "Serve"}),
    testsupport::RowName());

TEST(TarlinkHelp, DocumentsServeAndItsOptions)
{
    // A direct check of serve's page, for words that describe it, rather than of its layout.
    TarlinkProcess tarlink({QStringLiteral("serve"), QStringLiteral("--help")});
    ASSERT_TRUE(tarlink.waitForExit());
    EXPECT_EQ(tarlink.process().exitCode(), 0);
    const QString help = QString::fromLocal8Bit(tarlink.process().readAllStandardOutput());
    // Collapses runs of whitespace, including line breaks, into single spaces.
    const QString text = help.simplified(); // a phrase may be wrapped over two lines
    // Every listed word must appear somewhere in the flattened text, including the fixed phrase
    // "exactly the mapped COM numbers" and the literal "/dev/ttyS{n-1}".
    for (const char* words : {"serve", "--listen", "--bind", "--com", "--verbose", "SIGTERM", "CORVANET_COM",
                              "--keepalive", "--takeover", "--allow", "exactly the mapped COM numbers",
                              "/dev/ttyS{n-1}"})
        EXPECT_TRUE(text.contains(QLatin1String(words))) << words << " missing from:\n" << help.toStdString();
}

} // namespace
