// The library's ServerBrowser against real tarlink servers and the real Avahi daemon: a server
// found with what it serves, its record's changes, its end, and the daemon going away.

#include "DnsSdFixture.h"

#include "corvanet/ServerBrowser.h"

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"

#include <QFile>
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

class ServerBrowserTest : public testsupport::DnsSdTest {
protected:
    void SetUp() override
    {
        DnsSdTest::SetUp();
        ASSERT_TRUE(m_pty.isValid());
        ASSERT_TRUE(m_dir.isValid());
    }

    void watch(ServerBrowser& browser, const QString& name)
    {
        const auto record = [this, name](const QString& what) {
            return [this, name, what](const DiscoveredServer& server) {
                if (server.name != name)
                    return;
                m_seen.events.append(what);
                m_seen.last = server;
            };
        };
        QObject::connect(&browser, &ServerBrowser::serverFound, record(QStringLiteral("found")));
        QObject::connect(&browser, &ServerBrowser::serverChanged, record(QStringLiteral("changed")));
        QObject::connect(&browser, &ServerBrowser::serverLost, record(QStringLiteral("lost")));
    }

    bool waitFor(const QString& event) { return waitUntil([&] { return m_seen.events.contains(event); }, 30000); }

    std::unique_ptr<TarlinkProcess> serve(const QString& name)
    {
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

    ASSERT_TRUE(QFile::link(m_pty.slavePath(), link()));
    ASSERT_TRUE(waitFor(QStringLiteral("changed")));
    EXPECT_EQ(m_seen.last.coms, (QList<int> {1, 4}));

    server.reset();
    ASSERT_TRUE(waitFor(QStringLiteral("lost")));
    EXPECT_EQ(m_seen.events, (QList<QString> {QStringLiteral("found"), QStringLiteral("changed"), QStringLiteral("lost")}));
    for (const DiscoveredServer& known : browser.servers())
        EXPECT_NE(known.name, name);
}

TEST_F(ServerBrowserTest, ADaemonThatGoesLosesItsServersAndOneThatComesBackFindsThemAgain)
{
    AvahiDaemon& daemon = AvahiDaemon::instance();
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
    ASSERT_TRUE(waitFor(QStringLiteral("lost")));
    EXPECT_FALSE(unavailable.isEmpty());
    EXPECT_FALSE(browser.unavailableReason().isEmpty());

    m_seen.events.clear();
    ASSERT_TRUE(daemon.start(&why)) << why.toStdString();
    ASSERT_TRUE(waitFor(QStringLiteral("found"))) << server->stderrText().toStdString();
    EXPECT_EQ(m_seen.last.port, server->listeningPort());
    EXPECT_TRUE(browser.unavailableReason().isEmpty());
}

} // namespace
