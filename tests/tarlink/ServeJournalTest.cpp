// tarlink's log on stderr. Under systemd's journal (stderr is the stream JOURNAL_STREAM names)
// every line starts with its priority ("<3>" error, "<4>" warning, "<6>" info, "<7>" debug), its
// own lines and the library's logging categories alike, and tarlink's own lines carry no
// "tarlink: " (the journal names the program); otherwise (no variable, or one inherited from a
// service with another stream) every line starts with the time, then "tarlink: " or the category.
// Either way each line names its source once, a message of several lines included.

#include "support/PluggableDevice.h"
#include "support/PtyPair.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PluggableDevice;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::WirePeer;

// stderr is the journal's stream, as under a service.
const QMap<QString, QString> kJournal {{QStringLiteral("JOURNAL_STREAM"), QString::fromLatin1(TarlinkProcess::kStderrIsJournal)}};

struct Said {
    const char* priority; // the prefix under the journal
    const char* source;   // "tarlink" or a category; under the journal tarlink's own lines have none
    const char* start;    // how the line starts after them
};

// What goes in front of every line: its priority under the journal, else the time (UTC, ISO
// 8601, milliseconds) and a space.
const QRegularExpression kPriority(QStringLiteral("^<[0-7]>"));
const QRegularExpression kTime(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "));
// The sources that may begin a line after that (at most one of them).
const QRegularExpression kSource(QStringLiteral("^(tarlink|corvanet\\.[a-z]+): "));

// Every line of stderr starts as the log says it should, with its source named once (a failure
// names the lines that are not as they should be).
void expectPrefixes(const QString& said, bool journal)
{
    for (const QString& line : said.split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch front = (journal ? kPriority : kTime).match(line);
        ASSERT_TRUE(front.hasMatch()) << line.toStdString();
        EXPECT_FALSE((journal ? kTime : kPriority).match(line.mid(front.capturedLength())).hasMatch()) << line.toStdString();
        const QString rest = line.mid(front.capturedLength());
        const QRegularExpressionMatch source = kSource.match(rest);
        EXPECT_TRUE(source.hasMatch() || journal) << "no source: " << line.toStdString();
        if (source.hasMatch()) {
            EXPECT_FALSE(journal && source.captured(1) == QLatin1String("tarlink")) << line.toStdString();
            EXPECT_FALSE(kSource.match(rest.mid(source.capturedLength())).hasMatch()) << "two sources: " << line.toStdString();
        }
    }
}

// The lines of stderr without what is in front of them.
QStringList linesOf(const QString& said, bool journal)
{
    QStringList lines;
    for (const QString& line : said.split(u'\n', Qt::SkipEmptyParts))
        lines.append(line.mid((journal ? kPriority : kTime).match(line).capturedLength()));
    return lines;
}

void expectLine(const QString& said, const Said& expected, bool journal)
{
    const bool ownLine = QLatin1String(expected.source) == QLatin1String("tarlink");
    const QString start = (journal ? QLatin1String(expected.priority) : QString())
                          + (journal && ownLine ? QString() : QLatin1String(expected.source) + QStringLiteral(": "))
                          + QLatin1String(expected.start);
    bool found = false;
    const QRegularExpression front(journal ? QStringLiteral("^") : kTime.pattern());
    for (const QString& line : said.split(u'\n'))
        found = found || line.mid(front.match(line).capturedLength()).startsWith(start);
    EXPECT_TRUE(found) << "no line starts with \"" << start.toStdString() << "\" in:\n" << said.toStdString();
}

struct JournalCase {
    const char* name;
    const char* stream; // JOURNAL_STREAM: none (nullptr), the child's stderr, or another stream
    bool journal;       // whether the lines carry priorities
};

class ServeJournal : public testing::TestWithParam<JournalCase> {};

TEST_P(ServeJournal, EveryLineCarriesItsPriorityOnlyUnderTheJournal)
{
    PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    // A path of two lines: its warning is a message of two lines, each of which names its source.
    const QString missing = QStringLiteral("/nonexistent/corvanet-gone\nsecond line");
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, pty.slavePath()}, {2, missing}}) << QStringLiteral("--verbose"),
                          {}, GetParam().stream ? QMap<QString, QString> {{QStringLiteral("JOURNAL_STREAM"), QLatin1String(GetParam().stream)}}
                                                : QMap<QString, QString> {});
    const quint16 port = server.listeningPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();
    quint16 clientPort = 0;
    {
        WirePeer peer;
        ASSERT_TRUE(peer.connectTo(port));
        clientPort = peer.localPort();
        ASSERT_TRUE(server.waitForStderr(QStringLiteral("client connected from 127.0.0.1:%1").arg(clientPort)));
        std::array<PortSerialFields, kPortCount> ports;
        for (int k = 0; k < int(ports.size()); ++k)
            ports[size_t(k)] = {"9600,N,8,1", "0", std::to_string(k + 1)};
        peer.send(SerialSetupRequest(ports));
        peer.send(OpenRequest(0)); // COM1
        peer.send(OpenRequest(1)); // COM2, whose device is missing
        EXPECT_EQ(peer.portList(), "");
        peer.send(CloseRequest(0));
        EXPECT_EQ(peer.portList(), "1 ");
    }
    ASSERT_TRUE(server.waitForStderr(QStringLiteral("client disconnected: 127.0.0.1:%1").arg(clientPort)));
    const QString said = server.stderrText();
    const bool journal = GetParam().journal;
    expectPrefixes(said, journal);
    const QByteArray client = QStringLiteral("127.0.0.1:%1").arg(clientPort).toLatin1();
    const QByteArray forClient = " for a Tarlink client at " + client;
    const QByteArray connected = "client connected from " + client;
    const QByteArray disconnected = "client disconnected: " + client;
    const QByteArray opened = "opened COM1 (port 0)" + forClient;
    const QByteArray refused = "open of COM2 (port 1) refused" + forClient + ": ";
    const QByteArray closed = "closed COM1 (port 0)" + forClient;
    for (const Said& line : {Said {"<6>", "tarlink", "listening on 127.0.0.1 port "},
                             Said {"<4>", "tarlink", "warning: COM2 (/nonexistent/corvanet-gone"},
                             Said {"<4>", "tarlink", "second line) does not exist now"},
                             Said {"<6>", "tarlink", connected.constData()},
                             Said {"<6>", "corvanet.server", opened.constData()},
                             Said {"<4>", "corvanet.server", refused.constData()},
                             Said {"<6>", "corvanet.server", closed.constData()},
                             Said {"<7>", "corvanet.core", "received code"},
                             Said {"<6>", "tarlink", disconnected.constData()}})
        expectLine(said, line, journal);
    // Each event once, in the words above: no second line from the library, no port by its index alone.
    EXPECT_EQ(server.countInStderr(QStringLiteral("client connected")), 1) << said.toStdString();
    EXPECT_EQ(server.countInStderr(QStringLiteral("client accepted")), 0) << said.toStdString();
    EXPECT_EQ(server.countInStderr(QStringLiteral("listening again")), 0) << said.toStdString();
    EXPECT_FALSE(said.contains(QRegularExpression(QStringLiteral("(opened|closed) port \\d")))) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Tarlink, ServeJournal,
                         testing::Values(JournalCase {"UnderTheJournal", TarlinkProcess::kStderrIsJournal, true},
                                         JournalCase {"OnATerminal", nullptr, false},
                                         // started from a service (a shell it ran, say): the variable
                                         // names the service's stream, not this stderr
                                         JournalCase {"InheritedFromAService", "8:123456", false}),
                         testsupport::RowName());

// A device that goes away under its client is a warning; its return is good news, not a second
// warning: "journalctl -p warning" shows the loss alone.
TEST(ServeJournalDevice, ALossIsAWarningAndTheReturnIsNot)
{
    QTemporaryDir folder;
    PluggableDevice device(folder.filePath(QStringLiteral("adapter")));
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, device.link()}}), {}, kJournal);
    const quint16 port = server.listeningPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();
    WirePeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    std::array<PortSerialFields, kPortCount> ports;
    ports.fill({"9600,N,8,1", "0", "1"});
    peer.send(SerialSetupRequest(ports));
    peer.send(OpenRequest(0));
    EXPECT_EQ(peer.portList(), "");
    device.unplug();
    ASSERT_TRUE(server.waitForStderr(QStringLiteral("COM1 lost its device"))) << server.stderrText().toStdString();
    device.plugIn();
    ASSERT_TRUE(server.waitForStderr(QStringLiteral("is back: open again"))) << server.stderrText().toStdString();
    const QString said = server.stderrText();
    expectPrefixes(said, true);
    expectLine(said, Said {"<4>", "corvanet.platform", "COM1 lost its device"}, true);
    const QByteArray back = QStringLiteral("COM1 (port 0) is back: open again for a Tarlink client at 127.0.0.1:%1")
                                .arg(peer.localPort())
                                .toLatin1();
    expectLine(said, Said {"<6>", "corvanet.server", back.constData()}, true);
    EXPECT_FALSE(said.contains(QRegularExpression(QStringLiteral("^<[0-4]>.*is back"), QRegularExpression::MultilineOption)))
        << said.toStdString();
}

// Failures are errors: the journal's "-p err" shows them.
struct FailureCase {
    const char* name;
    bool portInUse;        // listen on a port that is taken
    QStringList arguments; // else run these
    const char* start;
};

class ServeJournalFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ServeJournalFailure, IsAnError)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QStringList arguments =
        GetParam().portInUse ? TarlinkProcess::serveArguments(holder.serverPort(), {}) : GetParam().arguments;
    TarlinkProcess tarlink(arguments, {}, kJournal);
    ASSERT_TRUE(tarlink.waitForExit());
    EXPECT_NE(tarlink.process().exitCode(), 0);
    const QString said = tarlink.stderrText();
    expectPrefixes(said, true);
    expectLine(said, Said {"<3>", "tarlink", GetParam().start}, true);
}

INSTANTIATE_TEST_SUITE_P(
    Tarlink, ServeJournalFailure,
    testing::Values(FailureCase {"CannotListen", true, {}, "cannot listen on 127.0.0.1 port "},
                    FailureCase {"CannotTrace", false, {"serve", "--trace", "/nonexistent/corvanet/wire.trace"},
                                 "cannot trace: cannot open /nonexistent/corvanet/wire.trace"},
                    FailureCase {"CommandLine", false, {"serve", "--listen", "http"}, "--listen needs a TCP port"}),
    testsupport::RowName());

// serve --help shows a line of the log as serve writes it off the journal: its example, with the
// time, the address and the port set aside, is the line serve itself writes as it starts.
TEST(ServeJournalHelp, ItsExampleLineIsAsServeWritesIt)
{
    TarlinkProcess help({QStringLiteral("serve"), QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForExit());
    const QString text = QString::fromLocal8Bit(help.process().readAllStandardOutput());
    QStringList examples;
    for (const QString& line : text.split(u'\n'))
        if (kTime.match(line.trimmed()).hasMatch())
            examples << line.trimmed();
    ASSERT_EQ(examples.size(), 1) << "no single example of a log line in:\n" << text.toStdString();

    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, QStringLiteral("/nonexistent/corvanet-com1")}}));
    ASSERT_NE(server.listeningPort(), 0) << server.stderrText().toStdString();
    const QStringList said = server.stderrText().split(u'\n').filter(QStringLiteral("listening on"));
    ASSERT_FALSE(said.isEmpty());
    const auto shape = [](QString line) {
        line.replace(kTime, QStringLiteral("<time> "));
        line.replace(QRegularExpression(QStringLiteral("listening on .* port \\d+$")),
                     QStringLiteral("listening on <address> port <port>"));
        return line.toStdString();
    };
    EXPECT_EQ(shape(examples.front()), shape(said.front()));
}

} // namespace
