// tarlink's stderr under systemd's journal: when stderr is the stream JOURNAL_STREAM names, every
// line starts with its priority ("<3>" error, "<4>" warning, "<6>" info, "<7>" debug), its own
// lines and the library's logging categories alike; otherwise (no variable, or one inherited
// from a service with another stream) the lines are as on a terminal, with no prefix.

#include "support/PtyPair.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::WirePeer;

// stderr is the journal's stream, as under a service.
const QMap<QString, QString> kJournal {{QStringLiteral("JOURNAL_STREAM"), QString::fromLatin1(TarlinkProcess::kStderrIsJournal)}};

struct Said {
    const char* priority; // the prefix under the journal
    const char* start;    // how the line starts after it
};

// The lines of stderr, each either with or without a priority prefix (a failure names the lines
// that are not as they should be).
void expectPrefixes(const QString& said, bool journal)
{
    static const QRegularExpression prefix(QStringLiteral("^<[0-7]>"));
    for (const QString& line : said.split(u'\n', Qt::SkipEmptyParts))
        EXPECT_EQ(prefix.match(line).hasMatch(), journal) << line.toStdString();
}

void expectLine(const QString& said, const Said& expected, bool journal)
{
    const QString start = (journal ? QLatin1String(expected.priority) : QString()) + QLatin1String(expected.start);
    bool found = false;
    for (const QString& line : said.split(u'\n'))
        found = found || line.startsWith(start);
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
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, pty.slavePath()}, {2, QStringLiteral("/nonexistent/corvanet-gone")}})
                              << QStringLiteral("--verbose"),
                          {}, GetParam().stream ? QMap<QString, QString> {{QStringLiteral("JOURNAL_STREAM"), QLatin1String(GetParam().stream)}}
                                                : QMap<QString, QString> {});
    const quint16 port = server.listeningPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();
    {
        WirePeer peer;
        ASSERT_TRUE(peer.connectTo(port));
        ASSERT_TRUE(server.waitForStderr(QStringLiteral("tarlink: client connected")));
        std::array<PortSerialFields, kPortCount> ports;
        for (int k = 0; k < int(ports.size()); ++k)
            ports[size_t(k)] = {"9600,N,8,1", "0", std::to_string(k + 1)};
        peer.send(SerialSetupRequest(ports));
        peer.send(OpenRequest(1)); // COM2, whose device is missing
        EXPECT_EQ(peer.portList(), "1 ");
    }
    ASSERT_TRUE(server.waitForStderr(QStringLiteral("tarlink: client disconnected")));
    const QString said = server.stderrText();
    const bool journal = GetParam().journal;
    expectPrefixes(said, journal);
    for (const Said& line : {Said {"<6>", "tarlink: listening on 127.0.0.1 port "},
                             Said {"<4>", "tarlink: warning: COM2 (/nonexistent/corvanet-gone) does not exist now"},
                             Said {"<6>", "tarlink: client connected"},
                             Said {"<4>", "corvanet.server: open failed: "},
                             Said {"<7>", "corvanet.core: received code"},
                             Said {"<6>", "tarlink: client disconnected"}})
        expectLine(said, line, journal);
}

INSTANTIATE_TEST_SUITE_P(Tarlink, ServeJournal,
                         testing::Values(JournalCase {"UnderTheJournal", TarlinkProcess::kStderrIsJournal, true},
                                         JournalCase {"OnATerminal", nullptr, false},
                                         // started from a service (a shell it ran, say): the variable
                                         // names the service's stream, not this stderr
                                         JournalCase {"InheritedFromAService", "8:123456", false}),
                         testsupport::RowName());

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
    expectLine(said, Said {"<3>", GetParam().start}, true);
}

INSTANTIATE_TEST_SUITE_P(
    Tarlink, ServeJournalFailure,
    testing::Values(FailureCase {"CannotListen", true, {}, "tarlink: cannot listen on 127.0.0.1 port "},
                    FailureCase {"CannotTrace", false, {"serve", "--trace", "/nonexistent/corvanet/wire.trace"},
                                 "tarlink: cannot trace: cannot open /nonexistent/corvanet/wire.trace"},
                    FailureCase {"CommandLine", false, {"serve", "--listen", "http"}, "tarlink: --listen needs a TCP port"}),
    testsupport::RowName());

} // namespace
