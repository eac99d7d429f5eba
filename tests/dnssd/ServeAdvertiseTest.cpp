// "tarlink serve --advertise": the records as a DNS-SD client nobody here wrote (avahi-browse)
// sees them, a taken name, the daemon going and coming back, records that follow the served COM
// numbers, and the client commands that find servers through the same daemon. Real tarlink
// processes, a real Avahi daemon on a real system bus; the servers listen on 127.0.0.1, so their
// records are on the loopback interface alone.

#include "DnsSdFixture.h"

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <signal.h>

namespace {

using testsupport::AvahiBrowse;
using testsupport::AvahiDaemon;
using testsupport::BrowsedService;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::UniqueServiceName;
using testsupport::waitUntil;

// kAdvertised and kNotAdvertised are substrings searched for in a server's standard error.
const QString kTarlinkType = QStringLiteral("_tarlink._tcp");
const QString kRfc2217Type = QStringLiteral("_rfc2217._tcp");
const QString kAdvertised = QStringLiteral("advertised on the network as");
const QString kNotAdvertised = QStringLiteral("not advertised on the network");

class ServeAdvertise : public testsupport::DnsSdTest {
protected:
    void SetUp() override
    {
        // The daemon check runs first so a missing daemon fails with its reason before pty or
        // directory errors.
        DnsSdTest::SetUp();
        ASSERT_TRUE(m_com1.isValid());
        ASSERT_TRUE(m_dir.isValid());
    }

    // "serve --advertise NAME" on 127.0.0.1 (a port the system chooses) with COM1 on the pty and
    // COM2 at a link that the test makes and removes.
    std::unique_ptr<TarlinkProcess> serve(const QString& name, const QStringList& more = {})
    {
        // Port 0 lets the system choose. The COM2 link path does not exist until a test creates
        // it.
        QStringList arguments = TarlinkProcess::serveArguments(0, {{1, m_com1.slavePath()}, {2, com2Link()}});
        arguments << QStringLiteral("--advertise") << name << more;
        auto server = std::make_unique<TarlinkProcess>(arguments);
        // A server that never reports a port marks the test failed but is still returned to the
        // caller.
        EXPECT_NE(server->listeningPort(), 0) << server->stderrText().toStdString();
        return server;
    }

    QString com2Link() const { return m_dir.filePath(QStringLiteral("com2")); }

    // Runs tarlink with the arguments to its end; its standard output.
    static QString run(const QStringList& arguments, int* exitCode = nullptr)
    {
        TarlinkProcess tarlink(arguments);
        EXPECT_TRUE(tarlink.waitForExit(30000)) << tarlink.stderrText().toStdString();
        if (exitCode)
            *exitCode = tarlink.process().exitCode();
        return QString::fromLocal8Bit(tarlink.process().readAllStandardOutput());
    }

    // Waits (bounded) until avahi-browse sees `count` instances called `name` that pass `check`.
    static QList<BrowsedService> waitForRecords(const QString& name, int count,
                                                const std::function<bool(const BrowsedService&)>& check = {})
    {
        // Browses afresh on every poll. A count of 0 waits for records to be withdrawn, and an
        // empty check accepts every record.
        QList<BrowsedService> found;
        waitUntil([&] {
            found = AvahiBrowse(kTarlinkType, name);
            return found.size() == count && std::all_of(found.begin(), found.end(), [&](const BrowsedService& s) {
                       return !check || check(s);
                   });
        }, 30000);
        // On timeout the last browse is returned, so the caller's own size or value checks report
        // the failure.
        return found;
    }

    PtyPair m_com1;
    QTemporaryDir m_dir;
};

TEST_F(ServeAdvertise, RecordsCarryPortComNumbersTlsAndIdAndTheRfc2217Listener)
{
    // The space is escaped by avahi-browse as \032 and decoded by the fixture, so names compare
    // equal.
    const QString name = UniqueServiceName(QStringLiteral("Bench 7"));
    auto server = serve(name, {QStringLiteral("--rfc2217"), QStringLiteral("0=1")});
    ASSERT_TRUE(server->waitForStderr(kAdvertised)) << server->stderrText().toStdString();

    // Browses only once, right after the server reports it is advertised, expecting the record to
    // be resolvable by then.
    const QList<BrowsedService> records = AvahiBrowse(kTarlinkType, name);
    ASSERT_EQ(records.size(), 1) << "bound to 127.0.0.1: advertised on the loopback interface alone";
    const BrowsedService& record = records.first();
    EXPECT_EQ(record.address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(record.port, server->listeningPort());
    EXPECT_EQ(record.txtValue("v"), "1");
    // No link is made for COM2 in this test, so only COM 1 is advertised.
    EXPECT_EQ(record.txtValue("coms"), "1") << "COM2's device does not exist";
    EXPECT_EQ(record.txtValue("tls"), "0");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(QString::fromLatin1(record.txtValue("id"))).hasMatch())
        << record.txtValue("id").toStdString();
    // Keeps the part of each TXT string before '=' so the key order can be checked.
    QList<QByteArray> keys;
    for (const QByteArray& string : record.txt)
        keys.append(string.left(string.indexOf('=')));
    EXPECT_EQ(keys, (QList<QByteArray> {"v", "coms", "tls", "id"})) << "in the order written, the version first";

    const QList<BrowsedService> rfc2217 = AvahiBrowse(kRfc2217Type, name);
    ASSERT_EQ(rfc2217.size(), 1);
    EXPECT_EQ(rfc2217.first().port, server->rfc2217Port(1));
    EXPECT_EQ(rfc2217.first().txt, QList<QByteArray> {"com=1"});

    // A server that stops withdraws its records.
    server.reset();
    EXPECT_TRUE(waitForRecords(name, 0).isEmpty());
    EXPECT_TRUE(AvahiBrowse(kRfc2217Type, name).isEmpty());
}

TEST_F(ServeAdvertise, ATlsServerSaysSoInItsRecord)
{
    const testsupport::TestCertificates& certificates = testsupport::TestCertificates::instance();
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    const QString name = UniqueServiceName(QStringLiteral("secure"));
    auto server = serve(name, {QStringLiteral("--tls-cert"), certificates.pem(QStringLiteral("server")), QStringLiteral("--tls-key"),
                               certificates.key(QStringLiteral("server"))});
    ASSERT_TRUE(server->waitForStderr(kAdvertised)) << server->stderrText().toStdString();
    // value(0) gives an empty BrowsedService when nothing was found, so the comparison fails
    // instead of reading past the list.
    EXPECT_EQ(waitForRecords(name, 1).value(0).txtValue("tls"), "1");
    // Each list --browse line holds name, address, port, COM list and tls or plain, separated by
    // tabs.
    EXPECT_TRUE(run({QStringLiteral("list"), QStringLiteral("--browse")})
                    .contains(QStringLiteral("%1\t127.0.0.1\t%2\tCOM1\ttls\n").arg(name).arg(server->listeningPort())));

    // Asked for by name without --tls, the record's word is passed on.
    TarlinkProcess plain({QStringLiteral("list"), name + QStringLiteral(".local")});
    ASSERT_TRUE(plain.waitForExit(30000)) << plain.stderrText().toStdString();
    // Exit code 1 together with the TLS hint shows that the record's tls=1 was honoured without
    // any connection attempt.
    EXPECT_EQ(plain.process().exitCode(), 1);
    EXPECT_TRUE(plain.stderrText().contains(
        QStringLiteral("%1.local says in its DNS-SD record that it requires TLS: add --tls").arg(name)))
        << plain.stderrText().toStdString();
}

TEST_F(ServeAdvertise, RecordsFollowTheServedComNumbers)
{
    const QString name = UniqueServiceName(QStringLiteral("bench"));
    auto server = serve(name);
    ASSERT_TRUE(server->waitForStderr(kAdvertised)) << server->stderrText().toStdString();
    const QByteArray id = waitForRecords(name, 1).value(0).txtValue("id");

    // Builds a predicate per expected COM list so waitForRecords keeps polling until the record
    // catches up.
    const auto comsAre = [](const QByteArray& coms) { return [coms](const BrowsedService& s) { return s.txtValue("coms") == coms; }; };
    // Creating the link makes COM2's device appear, and the server republishes with both COM
    // numbers.
    ASSERT_TRUE(QFile::link(m_com1.slavePath(), com2Link())); // COM2's device arrives
    QList<BrowsedService> records = waitForRecords(name, 1, comsAre("1,2"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().txtValue("coms"), "1,2");
    EXPECT_EQ(records.first().txtValue("id"), id) << "the same server";

    ASSERT_TRUE(QFile::remove(com2Link())); // and goes
    records = waitForRecords(name, 1, comsAre("1"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().txtValue("coms"), "1");
    // Two updates are expected, one when the link appeared and one when it went.
    EXPECT_TRUE(server->waitForStderr(QStringLiteral("advertised records updated"), 2)) << server->stderrText().toStdString();
}

TEST_F(ServeAdvertise, ATakenNameBecomesAvahisNextAlternative)
{
    const QString name = UniqueServiceName(QStringLiteral("bench"));
    // " #2" is the alternative name Avahi is expected to pick for the second server.
    const QString second = name + QStringLiteral(" #2");
    auto first = serve(name);
    ASSERT_TRUE(first->waitForStderr(kAdvertised)) << first->stderrText().toStdString();
    auto other = serve(name);
    ASSERT_TRUE(other->waitForStderr(kAdvertised)) << other->stderrText().toStdString();
    EXPECT_TRUE(other->stderrText().contains(
        QStringLiteral("the name \"%1\" is taken on the network: advertising as \"%2\"").arg(name, second)))
        << other->stderrText().toStdString();

    const QList<BrowsedService> one = waitForRecords(name, 1);
    const QList<BrowsedService> two = waitForRecords(second, 1);
    ASSERT_EQ(one.size(), 1);
    ASSERT_EQ(two.size(), 1);
    EXPECT_EQ(one.first().port, first->listeningPort());
    EXPECT_EQ(two.first().port, other->listeningPort());
    EXPECT_NE(one.first().txtValue("id"), two.first().txtValue("id")) << "two servers, two ids";
}

TEST_F(ServeAdvertise, TwoServersOfOneNameKeepTheirNamesWhenTheDaemonRestarts)
{
    AvahiDaemon& daemon = AvahiDaemon::instance();
    // Stopping the machine's own daemon would disturb other users, so the test runs only against a
    // daemon this program started.
    if (!daemon.isOwn())
        GTEST_SKIP() << "the Avahi daemon is the machine's own: this test stops and starts only a daemon it started";
    const QString name = UniqueServiceName(QStringLiteral("Bench 1"));
    const QString second = name + QStringLiteral(" #2");
    auto holder = serve(name);
    ASSERT_TRUE(holder->waitForStderr(kAdvertised)) << holder->stderrText().toStdString();
    auto other = serve(name);
    ASSERT_TRUE(other->waitForStderr(kAdvertised)) << other->stderrText().toStdString();
    ASSERT_EQ(waitForRecords(second, 1).value(0).port, other->listeningPort());

    QString why;
    ASSERT_TRUE(daemon.stop(&why)) << why.toStdString();
    ASSERT_TRUE(holder->waitForStderr(kNotAdvertised));
    ASSERT_TRUE(other->waitForStderr(kNotAdvertised));
    // The server that held the name is the slower one to come back: the other registers first.
    const qint64 holderPid = holder->process().processId();
    // SIGSTOP keeps the holder from re-registering first. The scope guard resumes it if an
    // assertion returns early, so the process is not left stopped.
    ASSERT_EQ(::kill(pid_t(holderPid), SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(holderPid), SIGCONT); });
    ASSERT_TRUE(daemon.start(&why)) << why.toStdString();
    // A count of 2 waits for the second announcement, the one made after the restart.
    ASSERT_TRUE(other->waitForStderr(kAdvertised, 2, 30000)) << other->stderrText().toStdString();
    ::kill(pid_t(holderPid), SIGCONT);
    ASSERT_TRUE(holder->waitForStderr(kAdvertised, 2, 30000)) << holder->stderrText().toStdString();

    // Although the other server registered first after the restart, each name must stay with the
    // server that held it.
    EXPECT_EQ(waitForRecords(name, 1).value(0).port, holder->listeningPort()) << "the name stays with its holder";
    EXPECT_EQ(waitForRecords(second, 1).value(0).port, other->listeningPort());
}

TEST_F(ServeAdvertise, ServingGoesOnWithoutTheDaemonAndIsAdvertisedWhenItComesBack)
{
    AvahiDaemon& daemon = AvahiDaemon::instance();
    if (!daemon.isOwn())
        GTEST_SKIP() << "the Avahi daemon is the machine's own: this test stops and starts only a daemon it started";
    QString why;
    // Stopping the daemon first makes the server start without it.
    ASSERT_TRUE(daemon.stop(&why)) << why.toStdString();

    const QString name = UniqueServiceName(QStringLiteral("bench"));
    auto server = serve(name);
    ASSERT_TRUE(server->waitForStderr(kNotAdvertised)) << server->stderrText().toStdString();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server->listeningPort());
    int exitCode = -1;
    // Listing by address needs no DNS-SD, so serving must work while nothing is advertised.
    EXPECT_EQ(run({QStringLiteral("list"), address}, &exitCode), QStringLiteral("COM1\n"));
    EXPECT_EQ(exitCode, 0);

    for (int absence = 1; absence <= 2; ++absence) {
        ASSERT_TRUE(daemon.start(&why)) << why.toStdString();
        ASSERT_TRUE(server->waitForStderr(kAdvertised, absence, 30000)) << server->stderrText().toStdString();
        EXPECT_EQ(waitForRecords(name, 1).value(0).port, server->listeningPort());
        ASSERT_TRUE(daemon.stop(&why)) << why.toStdString();
        ASSERT_TRUE(server->waitForStderr(kNotAdvertised, absence + 1)) << server->stderrText().toStdString();
    }
    EXPECT_EQ(server->countInStderr(kNotAdvertised), 3) << "one warning per absence of the daemon";
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(run({QStringLiteral("list"), address}), QStringLiteral("COM1\n"));
    // Leaves the daemon running for the tests after this one.
    ASSERT_TRUE(daemon.start(&why)) << why.toStdString();
}

TEST_F(ServeAdvertise, ListBrowseShowsEveryServerOnALine)
{
    const QString alpha = UniqueServiceName(QStringLiteral("alpha"));
    const QString beta = UniqueServiceName(QStringLiteral("beta"));
    // The link exists before serving, so both servers advertise COM2 from the start.
    ASSERT_TRUE(QFile::link(m_com1.slavePath(), com2Link()));
    auto a = serve(alpha);
    auto b = serve(beta, {QStringLiteral("--com"), QStringLiteral("5=") + m_com1.slavePath()});
    ASSERT_TRUE(a->waitForStderr(kAdvertised)) << a->stderrText().toStdString();
    ASSERT_TRUE(b->waitForStderr(kAdvertised)) << b->stderrText().toStdString();

    // The plain form and the form with the extra "2" argument must both print the two servers'
    // lines.
    for (const QStringList& arguments : {QStringList {QStringLiteral("list"), QStringLiteral("--browse")},
                                         QStringList {QStringLiteral("list"), QStringLiteral("--browse"), QStringLiteral("2")}}) {
        int exitCode = -1;
        const QStringList lines = run(arguments, &exitCode).split(u'\n', Qt::SkipEmptyParts);
        EXPECT_EQ(exitCode, 0);
        EXPECT_TRUE(lines.contains(QStringLiteral("%1\t127.0.0.1\t%2\tCOM1,COM2\tplain").arg(alpha).arg(a->listeningPort())))
            << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("%1\t127.0.0.1\t%2\tCOM1,COM2,COM5\tplain").arg(beta).arg(b->listeningPort())))
            << lines.join(u'\n').toStdString();
    }
}

TEST_F(ServeAdvertise, ListBrowseDropsBadRecordsAndPrintsNamesSafely)
{
    // Published by avahi-publish, as any host on the network could.
    const QString stem = UniqueServiceName(QStringLiteral("odd"));
    // The name carries an escape sequence, a BEL and a tab, which must all arrive escaped in the
    // output.
    const QString hostileName = stem + QStringLiteral("\x1b]0;pwned\x07\tline");
    const QString badRecord = stem + QStringLiteral("-bad");
    const QStringList good {QStringLiteral("v=1"), QStringLiteral("coms=2"), QStringLiteral("tls=1"), QStringLiteral("id=abc")};
    // The bad record differs from the good one only in COM 99 and TLS off, so it is dropped by the
    // COM range check alone.
    const QStringList bad {QStringLiteral("v=1"), QStringLiteral("coms=2,99"), QStringLiteral("tls=0"), QStringLiteral("id=abc")};
    std::vector<std::unique_ptr<QProcess>> publishers;
    for (const auto& [name, txt] : {std::pair {hostileName, good}, std::pair {badRecord, bad}}) {
        auto publish = std::make_unique<QProcess>();
        // Merging the channels lets "Established" be found whichever stream avahi-publish writes
        // it to.
        publish->setProcessChannelMode(QProcess::MergedChannels);
        publish->start(QStringLiteral("avahi-publish"), QStringList {QStringLiteral("-s"), name, kTarlinkType, QStringLiteral("4242")} + txt);
        QByteArray said;
        ASSERT_TRUE(waitUntil([&] {
            said += publish->readAll();
            return said.contains("Established");
        }, 20000)) << said.toStdString();
        // The publishers stay alive through the list run, because their records exist only while
        // they run.
        publishers.push_back(std::move(publish));
    }

    const QString out = run({QStringLiteral("list"), QStringLiteral("--browse")});
    // The tab after "line" is the field separator, which shows the name's own tab was escaped as
    // \x09.
    EXPECT_TRUE(out.contains(stem + QStringLiteral("\\x1b]0;pwned\\x07\\x09line\t"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("\t4242\tCOM2\ttls"))) << out.toStdString();
    // The bad record is left out entirely rather than shown with its faulty data.
    EXPECT_FALSE(out.contains(badRecord)) << out.toStdString();
    EXPECT_FALSE(out.contains(QChar(0x1b))) << "no terminal escape reaches the output";
    // Ending the publishers withdraws their records before later tests browse.
    for (auto& publish : publishers) {
        publish->terminate();
        publish->waitForFinished(5000);
    }
}

TEST_F(ServeAdvertise, ListAndAttachFindAServerByItsAdvertisedName)
{
    const QString name = UniqueServiceName(QStringLiteral("cabinet"));
    auto server = serve(name);
    ASSERT_TRUE(server->waitForStderr(kAdvertised)) << server->stderrText().toStdString();

    // The port comes from the record: the server does not listen on the default 1024.
    int exitCode = -1;
    EXPECT_EQ(run({QStringLiteral("list"), name + QStringLiteral(".local")}, &exitCode), QStringLiteral("COM1\n"));
    EXPECT_EQ(exitCode, 0);

    // The attach command creates link1 itself. The test only opens it once attach reports COM1
    // attached.
    TarlinkProcess attach({QStringLiteral("attach"), name + QStringLiteral(".local"), QStringLiteral("--com"),
                           QStringLiteral("1=") + m_dir.filePath(QStringLiteral("link1"))});
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("attached COM1"))) << attach.stderrText().toStdString();
    QFile link(m_dir.filePath(QStringLiteral("link1")));
    // Unbuffered writes reach the link at once, and the ten bytes written must come out on COM1's
    // pty.
    ASSERT_TRUE(link.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    link.write("via DNS-SD");
    EXPECT_EQ(m_com1.readFromPort(10, 10000), QByteArray("via DNS-SD"));

    // A fresh unique name ensures nothing on the network answers to it.
    const QString unknown = UniqueServiceName(QStringLiteral("nobody")) + QStringLiteral(".local");
    run({QStringLiteral("list"), unknown}, &exitCode);
    EXPECT_EQ(exitCode, 1) << "a name nobody answers to";
}

} // namespace
