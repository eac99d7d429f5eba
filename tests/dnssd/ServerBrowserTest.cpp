// The library's ServerBrowser against real tarlink servers and the real Avahi daemon: a server
// found with what it serves, its record's changes, its end, the daemon going away, and a flood of
// records that must not hide the real servers (nor the fact that the list is cut).

#include "DnsSdFixture.h"
#include "RecordFlood.h"

#include "corvanet/ServerBrowser.h"
#include "discovery/LocalNameLookup.h"

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "views/ServerChoiceBox.h"

#include <QAbstractItemView>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>

namespace {

using corvanet::DiscoveredServer;
using corvanet::ServerBrowser;
using testsupport::AvahiDaemon;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::UniqueServiceName;
using testsupport::waitUntil;

// What the browser said about one server name, in order.
struct Seen {
    QList<QString> events;
    DiscoveredServer last;
};

// Each test gets its own pty, temporary directory and Seen record, and the DnsSdTest base's SetUp
// runs before the checks below.
class ServerBrowserTest : public testsupport::DnsSdTest {
protected:
    void SetUp() override
    {
        DnsSdTest::SetUp();
        // ASSERT here ends the test at once, because serve() and link() both rely on the pty and
        // the directory.
        ASSERT_TRUE(m_pty.isValid());
        ASSERT_TRUE(m_dir.isValid());
    }

    // Hooks all three browser signals into m_seen, keeping only those about `name`, so other
    // servers advertised on the same network leave the record alone.
    void watch(ServerBrowser& browser, const QString& name)
    {
        // A factory of handlers: `name` and `what` are captured by value, so each handler keeps
        // working after watch() returns.
        const auto record = [this, name](const QString& what) {
            return [this, name, what](const DiscoveredServer& server) {
                if (server.name != name)
                    return;
                // Appends even repeats, so a second "found" or "changed" would show up in the
                // exact sequence the first test compares.
                m_seen.events.append(what);
                // Overwritten on every matching signal, so after waitFor("changed") this holds the
                // server as the change reported it.
                m_seen.last = server;
            };
        };
        QObject::connect(&browser, &ServerBrowser::serverFound, record(QStringLiteral("found")));
        QObject::connect(&browser, &ServerBrowser::serverChanged, record(QStringLiteral("changed")));
        QObject::connect(&browser, &ServerBrowser::serverLost, record(QStringLiteral("lost")));
    }

    // Checks whether the word is present, not how often it occurs, so a test that needs a later
    // event of the same kind must clear m_seen.events first.
    bool waitFor(const QString& event) { return waitUntil([&] { return m_seen.events.contains(event); }, 30000); }

    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void; a server that failed to listen is still returned and shows up as failures later.
    std::unique_ptr<TarlinkProcess> serve(const QString& name)
    {
        // COM4 points at a link in the temporary directory that does not exist yet, so the server
        // starts out serving only COM1 and the first test can later give COM4 a device.
        QStringList arguments = TarlinkProcess::serveArguments(0, {{1, m_pty.slavePath()}, {4, link()}});
        arguments << QStringLiteral("--advertise") << name;
        auto server = std::make_unique<TarlinkProcess>(arguments);
        EXPECT_NE(server->listeningPort(), 0) << server->stderrText().toStdString();
        return server;
    }
    QString link() const { return m_dir.filePath(QStringLiteral("com4")); }

    PtyPair m_pty;
    QTemporaryDir m_dir;
    Seen m_seen;
};

TEST_F(ServerBrowserTest, FindsAServerFollowsItsRecordAndLosesItWhenItStops)
{
    // The browser and the handlers exist before the server starts, so the first report for the
    // name is recorded.
    ServerBrowser browser;
    const QString name = UniqueServiceName(QStringLiteral("rack"));
    watch(browser, name);
    auto server = serve(name);

    ASSERT_TRUE(waitFor(QStringLiteral("found"))) << server->stderrText().toStdString();
    EXPECT_EQ(m_seen.last.address(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(m_seen.last.port, server->listeningPort());
    EXPECT_EQ(m_seen.last.coms, QList<int> {1});
    EXPECT_FALSE(m_seen.last.tls);
    EXPECT_EQ(m_seen.last.id.size(), 16);
    EXPECT_TRUE(waitUntil([&] { return browser.hasSettled(); }, 10000));

    // Linking COM4's path to the pty gives COM4 a device; the server's record then lists COMs 1
    // and 4 and arrives as "changed".
    ASSERT_TRUE(QFile::link(m_pty.slavePath(), link()));
    ASSERT_TRUE(waitFor(QStringLiteral("changed")));
    EXPECT_EQ(m_seen.last.coms, (QList<int> {1, 4}));

    // Destroying the TarlinkProcess stops the server, and its record going away must come back as
    // "lost".
    server.reset();
    ASSERT_TRUE(waitFor(QStringLiteral("lost")));
    // The whole sequence is compared, so a duplicate "found" or an extra "changed" also fails the
    // test.
    EXPECT_EQ(m_seen.events, (QList<QString> {QStringLiteral("found"), QStringLiteral("changed"), QStringLiteral("lost")}));
    for (const DiscoveredServer& known : browser.servers())
        EXPECT_NE(known.name, name);
}

TEST_F(ServerBrowserTest, ADaemonThatGoesLosesItsServersAndOneThatComesBackFindsThemAgain)
{
    AvahiDaemon& daemon = AvahiDaemon::instance();
    // Stopping a daemon the machine runs for itself would also affect everything else on that
    // machine.
    if (!daemon.isOwn())
        GTEST_SKIP() << "the Avahi daemon is the machine's own: this test stops and starts only a daemon it started";
    ServerBrowser browser;
    const QString name = UniqueServiceName(QStringLiteral("rack"));
    watch(browser, name);
    QString unavailable;
    QObject::connect(&browser, &ServerBrowser::unavailable, [&](const QString& reason) { unavailable = reason; });
    auto server = serve(name);
    ASSERT_TRUE(waitFor(QStringLiteral("found")));

    QString why;
    ASSERT_TRUE(daemon.stop(&why)) << why.toStdString();
    // With the daemon gone, the browser must drop its servers (hence "lost") and give a non-empty
    // reason, both through the signal and through unavailableReason().
    ASSERT_TRUE(waitFor(QStringLiteral("lost")));
    EXPECT_FALSE(unavailable.isEmpty());
    EXPECT_FALSE(browser.unavailableReason().isEmpty());

    // Without this clear, the earlier "found" would make the next wait return at once.
    m_seen.events.clear();
    ASSERT_TRUE(daemon.start(&why)) << why.toStdString();
    ASSERT_TRUE(waitFor(QStringLiteral("found"))) << server->stderrText().toStdString();
    EXPECT_EQ(m_seen.last.port, server->listeningPort());
    // Once the daemon is back, the reason is cleared.
    EXPECT_TRUE(browser.unavailableReason().isEmpty());
}

TEST_F(ServerBrowserTest, TheBrowserAndALookUpOfItsLocalNamePreferTheSameAddress)
{
    // A server that listens on every address is advertised on every interface, over IPv4 and IPv6.
    const QString name = UniqueServiceName(QStringLiteral("rack"));
    QStringList arguments = TarlinkProcess::serveArguments(0, {{1, m_pty.slavePath()}});
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1$")), QStringLiteral("::"));
    arguments << QStringLiteral("--advertise") << name;
    TarlinkProcess server(arguments);
    // Browsing starts only after the server has announced its name, so the browser sees a record
    // that already exists.
    ASSERT_TRUE(server.waitForStderr(QStringLiteral("advertised on the network as"))) << server.stderrText().toStdString();

    ServerBrowser browser;
    watch(browser, name);
    ASSERT_TRUE(waitFor(QStringLiteral("found")));
    // Waits until the browser has settled before copying the address list, so the comparison below
    // uses the addresses it gathered.
    ASSERT_TRUE(waitUntil([&] { return browser.hasSettled(); }, 10000));
    const QList<QHostAddress> addresses = m_seen.last.addresses;
    ASSERT_FALSE(addresses.isEmpty());
    // On failure, the number of addresses is printed alongside.
    EXPECT_EQ(m_seen.last.address().protocol(), QAbstractSocket::IPv4Protocol) << addresses.size();

    corvanet::LocalNameLookup lookup(name + QStringLiteral(".local"));
    std::optional<corvanet::LocalNameLookup::Result> result;
    QString error;
    bool finished = false;
    QObject::connect(&lookup, &corvanet::LocalNameLookup::finished,
                     [&](const std::optional<corvanet::LocalNameLookup::Result>& r, const QString& e) {
                         finished = true;
                         result = r;
                         error = e;
                     });
    ASSERT_TRUE(waitUntil([&] { return finished; }, 20000));
    ASSERT_TRUE(result.has_value()) << error.toStdString();
    EXPECT_EQ(result->address.protocol(), QAbstractSocket::IPv4Protocol) << result->address.toString().toStdString();
    // Both paths must agree: the address the lookup picks is one the browser holds, and both are
    // IPv4.
    EXPECT_TRUE(addresses.contains(result->address)) << result->address.toString().toStdString();
    EXPECT_EQ(result->port, std::optional<quint16>(m_seen.last.port));
    EXPECT_EQ(result->tls, std::optional<bool>(false));
}

TEST_F(ServerBrowserTest, AFloodOfRecordsHidesNoServerForGoodAndTheListSaysItIsCut)
{
    // More records than are looked up at a time, all there before browsing starts.
    constexpr int kFlood = ServerBrowser::kMaxLookUps + 88;
    testsupport::RecordFlood flood(UniqueServiceName(QStringLiteral("flood")), kFlood);
    QString why;
    ASSERT_TRUE(flood.waitEstablished(120000, &why)) << why.toStdString();

    ServerBrowser browser;
    QList<bool> cutTold;
    QObject::connect(&browser, &ServerBrowser::cutChanged, [&](bool cut) { cutTold.append(cut); });
    corvanet::ServerChoiceBox found; // the client setup dialog's "Found:" list
    // More lines than kMaxLookUps means the list holds servers and also the closing notice.
    ASSERT_TRUE(waitUntil([&] { return browser.hasSettled() && found.count() > ServerBrowser::kMaxLookUps; }, 60000));
    EXPECT_GE(browser.servers().size(), ServerBrowser::kMaxLookUps - 1);
    EXPECT_TRUE(browser.isCut());
    EXPECT_GE(browser.waitingCount(), kFlood - ServerBrowser::kMaxLookUps);
    // Exactly one report, true, no matter how many records wait behind the cut.
    EXPECT_EQ(cutTold, QList<bool> {true});
    ASSERT_GE(found.cutNoticeIndex(), 0);
    // The notice comes after every server line.
    EXPECT_EQ(found.cutNoticeIndex(), found.count() - 1) << "the notice is the last line";
    EXPECT_TRUE(found.itemText(found.cutNoticeIndex()).startsWith(QStringLiteral("List cut")));

    // The open list keeps to a few rows and scrolls, rather than growing as high as the screen.
    found.showPopup();
    ASSERT_TRUE(waitUntil([&] { return found.view()->isVisible(); }));
    const int rows = corvanet::ServerChoiceBox::kVisibleRows;
    // Allows one extra row height beyond kVisibleRows for the view's frame and spacing.
    EXPECT_LE(found.view()->height(), found.view()->sizeHintForRow(0) * (rows + 1));
    EXPECT_LT(found.view()->window()->height(), QGuiApplication::primaryScreen()->availableGeometry().height() / 2);
    found.hidePopup();

    // Three real servers come while the flood lasts: no room to look them up yet.
    std::vector<std::unique_ptr<TarlinkProcess>> servers;
    QStringList names;
    for (const char* stem : {"north", "south", "west"}) {
        names.append(UniqueServiceName(QString::fromLatin1(stem)));
        servers.push_back(serve(names.last()));
        ASSERT_TRUE(servers.back()->waitForStderr(QStringLiteral("advertised on the network as")))
            << servers.back()->stderrText().toStdString();
    }
    // The three new names join the queue: at least 88 + 3 = 91 names waiting.
    ASSERT_TRUE(waitUntil([&] { return browser.waitingCount() >= kFlood - ServerBrowser::kMaxLookUps + 3; }, 30000))
        << browser.waitingCount();
    const auto knows = [&](const QString& name) {
        const QList<DiscoveredServer> known = browser.servers();
        return std::any_of(known.begin(), known.end(), [&](const DiscoveredServer& s) { return s.name == name; });
    };
    // While the flood lasts, none of the three is resolved.
    for (const QString& name : names)
        EXPECT_FALSE(knows(name));

    // The flood ends: the servers that waited are looked up, the list is whole again.
    flood.withdraw();
    ASSERT_TRUE(waitUntil([&] { return std::all_of(names.begin(), names.end(), knows); }, 60000));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QList<DiscoveredServer> known = browser.servers();
        // Looked up again on each pass, so the check uses the servers as they stand now and
        // matches names[i] to the process started at the same index.
        const auto server = std::find_if(known.begin(), known.end(), [&](const DiscoveredServer& s) { return s.name == names[i]; });
        ASSERT_NE(server, known.end());
        EXPECT_EQ(server->port, servers[size_t(i)]->listeningPort());
        EXPECT_EQ(server->coms, QList<int> {1});
    }
    // Being cut ends in both places: the browser's flag and the box's notice line.
    EXPECT_TRUE(waitUntil([&] { return !browser.isCut() && found.cutNoticeIndex() < 0; }, 30000));
    // The second report is false, and no further true has come in between.
    EXPECT_EQ(cutTold, (QList<bool> {true, false}));
    for (const QString& name : names)
        EXPECT_GE(found.findText(name + QStringLiteral(" (1 port)")), 0) << name.toStdString();
}

} // namespace
