// The listeners of "tarlink serve" (our format, plain and over TLS, and RFC 2217) as a child
// process, met over loopback TCP the way monitoring and hostile peers meet a server: a health
// probe that connects and goes, followed at once by the real client; connections that never
// send a byte, hundreds at once, while a real TLS client comes; and the plain faces' clients,
// which may stay silent as long as they like.

#include "support/PtyPair.h"
#include "support/RawConnection.h"
#include "support/RowName.h"
#include "support/SilentFlood.h"
#include "support/TarlinkProcess.h"
#include "support/TestCertificates.h"
#include "support/TlsClient.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "platform/TlsServer.h"
#include "protocol/Catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <sys/resource.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using testsupport::PtyPair;
using testsupport::RawConnection;
using testsupport::SilentFlood;
using testsupport::TarlinkProcess;
using testsupport::TestCertificates;
using testsupport::waitUntil;

const TestCertificates& certificates()
{
    return TestCertificates::instance();
}

QByteArray listingRequest()
{
    return testsupport::WirePeer::encode(corvanet::protocol::PortListRequest());
}

// The faces of a server: our format over plain TCP or TLS, and RFC 2217 for COM1 (which is
// served over TLS too when the server serves TLS).
enum class Face { Ours, OursOverTls, Rfc2217, Rfc2217OverTls };

bool overTls(Face face)
{
    return face == Face::OursOverTls || face == Face::Rfc2217OverTls;
}

bool rfc2217(Face face)
{
    return face == Face::Rfc2217 || face == Face::Rfc2217OverTls;
}

struct FaceRow {
    const char* name;
    Face face;
};

// The end of a long log, for a failure message.
std::string tail(const std::string& log)
{
    return log.size() > 4000 ? "..." + log.substr(log.size() - 4000) : log;
}

// How a client fared: "served", or how it was turned away.
using Outcome = std::string;
const Outcome kServed = "served";

// Turned away in a way a client can tell and act on: a refused connection attempt or a
// connection closed in order. (A reset is neither: the client cannot tell it from a broken
// network.)
bool servedOrRefused(const Outcome& outcome)
{
    return outcome == kServed || outcome == RawConnection::describe(RawConnection::Ending::Refused)
           || outcome == RawConnection::describe(RawConnection::Ending::Closed);
}

class TarlinkListener : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(certificates().isValid()) << certificates().error().toStdString(); }

    // "tarlink serve" with a pty as COM1, on loopback; m_port is the port of `face`. With
    // descriptorLimit, the server may open no more descriptors than that.
    void start(Face face, const QStringList& extra = {}, int descriptorLimit = 0)
    {
        QStringList arguments = TarlinkProcess::serveArguments(0, {{1, m_com1.slavePath()}}) + extra;
        arguments << QStringLiteral("--verbose");
        if (overTls(face))
            arguments << QStringLiteral("--tls-cert") << certificates().pem(QStringLiteral("server"))
                      << QStringLiteral("--tls-key") << certificates().key(QStringLiteral("server"));
        if (rfc2217(face))
            arguments << QStringLiteral("--rfc2217") << QStringLiteral("0=1");
        std::function<void()> inChild;
        if (descriptorLimit > 0)
            inChild = [descriptorLimit] {
                rlimit limit {};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = rlim_t(descriptorLimit);
                ::setrlimit(RLIMIT_NOFILE, &limit);
            };
        m_server = std::make_unique<TarlinkProcess>(arguments, inChild);
        m_port = rfc2217(face) ? m_server->rfc2217Port(1) : m_server->listeningPort();
        ASSERT_NE(m_port, 0) << serverLog();
    }

    // A TLS client of `face` in this process: our format's listing request gets an answer, an
    // RFC 2217 server opens with its option negotiation.
    testsupport::TlsClientResult tlsClient(Face face, bool withCertificate, int timeoutMs,
                                           const QString& sourceAddress = {})
    {
        testsupport::TlsClientOptions options;
        options.caFile = certificates().pem(QStringLiteral("ca"));
        if (withCertificate) {
            options.certificateFile = certificates().pem(QStringLiteral("client"));
            options.keyFile = certificates().key(QStringLiteral("client"));
        }
        options.greeting = rfc2217(face) ? QByteArray() : listingRequest();
        options.timeoutMs = timeoutMs;
        options.sourceAddress = sourceAddress;
        return testsupport::runTlsClient(m_port, options);
    }

    // A client of `face` that speaks first where its protocol lets it, then waits for the
    // server's first bytes: our format's listing request gets an answer, an RFC 2217 server
    // opens with its option negotiation (a refusal is a line of text instead).
    Outcome client(Face face, int timeoutMs = 5000)
    {
        if (overTls(face)) {
            const testsupport::TlsClientResult result = tlsClient(face, false, timeoutMs);
            return result.served ? kServed : result.ending.toStdString();
        }
        RawConnection connection(m_port);
        if (face == Face::Ours)
            connection.send(listingRequest());
        const QByteArray first = connection.receive(1, timeoutMs);
        if (!first.isEmpty() && (face == Face::Ours || first.startsWith('\xff')))
            return kServed;
        if (!first.isEmpty())
            return "turned away with \"" + first.trimmed().toStdString() + "\"";
        return connection.isOpen() ? "no answer" : RawConnection::describe(connection.ending());
    }

    std::string serverLog() { return m_server ? m_server->stderrText().toStdString() : std::string(); }

    PtyPair m_com1;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
};

// --- A health probe followed at once by the real client ---

const FaceRow kProbedFaces[] = {
    {"OurFormat", Face::Ours}, {"OurFormatOverTls", Face::OursOverTls}, {"Rfc2217", Face::Rfc2217}};

// How the probe leaves: in order, or with a reset as some monitors do.
struct ProbeRow {
    const char* name;
    void (RawConnection::*leave)();
};

const ProbeRow kProbes[] = {{"ProbeClosesInOrder", &RawConnection::close}, {"ProbeResets", &RawConnection::reset}};

class TarlinkListenerProbe : public TarlinkListener,
                             public testing::WithParamInterface<std::tuple<FaceRow, ProbeRow>> {};

// The client right behind a probe is served or refused, never reset, on fresh servers (where
// the probe is their first connection) as well as afterwards.
TEST_P(TarlinkListenerProbe, ClientRightBehindAProbeIsServedOrRefused)
{
    const auto& [face, probe] = GetParam();
    for (int server = 0; server < 5; ++server) {
        start(face.face);
        for (int round = 0; round < 2; ++round) {
            // (Between two clients the server does not listen for a moment: the probe tries again.)
            std::unique_ptr<RawConnection> health;
            waitUntil([&] { return (health = std::make_unique<RawConnection>(m_port))->isOpen(); });
            ASSERT_TRUE(health->isOpen()) << health->errorText().toStdString() << serverLog();
            ((*health).*probe.leave)();
            const Outcome outcome = client(face.face);
            EXPECT_TRUE(servedOrRefused(outcome)) << "server " << server << ", round " << round << ": " << outcome
                                                  << "\n" << serverLog();
        }
        EXPECT_TRUE(m_server->isRunning()) << serverLog();
        m_server.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Faces, TarlinkListenerProbe,
                         testing::Combine(testing::ValuesIn(kProbedFaces), testing::ValuesIn(kProbes)),
                         testsupport::RowName());

// --- Silent connections by the hundred, and a real TLS client ---

struct FloodRow {
    const char* name;
    Face face;
    QStringList serverOptions;
    bool clientCertificate;
    int sources;         // loopback addresses the flood comes from
    int descriptorLimit; // of the server; 0: as it comes
};

const FloodRow kFloods[] = {
    {"OurFormat", Face::OursOverTls, {}, false, 1, 0},
    {"OurFormatFromManyAddresses", Face::OursOverTls, {}, false, 50, 0},
    {"OurFormatWithTakeover", Face::OursOverTls, {"--takeover"}, false, 1, 0},
    {"OurFormatWithAClientCertificate", Face::OursOverTls, {"--tls-client-ca", "<ca>"}, true, 1, 0},
    {"Rfc2217OverTls", Face::Rfc2217OverTls, {}, false, 1, 0},
    // The flood takes every descriptor the server may open: the server must go on taking
    // connections (making room among the silent ones) rather than stop listening for good.
    {"OurFormatOnAServerWithFewDescriptors", Face::OursOverTls, {}, false, 1, 24},
};

class TarlinkListenerFlood : public TarlinkListener, public testing::WithParamInterface<FloodRow> {};

// 250 connections that never send a byte, each one the server closes replaced at once: a real
// client is still served. (Before, 16 such connections kept every TLS client out.) The bound is
// for a loaded machine; bench_tls_flood measures the wait.
TEST_P(TarlinkListenerFlood, RealTlsClientIsServedWhileSilentConnectionsFloodTheServer)
{
    const FloodRow& row = GetParam();
    QStringList options = row.serverOptions;
    options.replaceInStrings(QStringLiteral("<ca>"), certificates().pem(QStringLiteral("ca")));
    start(row.face, options, row.descriptorLimit);

    constexpr int kSilent = 250;
    SilentFlood flood({.port = m_port, .connections = kSilent, .sources = row.sources});
    ASSERT_TRUE(waitUntil([&] { return flood.made() >= kSilent; }, 15000)) << flood.made() << "\n" << serverLog();

    const testsupport::TlsClientResult result = tlsClient(row.face, row.clientCertificate, 15000);
    EXPECT_TRUE(result.served) << result.ending.toStdString() << " after " << result.elapsedMs << " ms; the flood made "
                               << flood.made() << " connections, " << flood.open() << " open\n"
                               << tail(serverLog());
    EXPECT_TRUE(m_server->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Faces, TarlinkListenerFlood, testing::ValuesIn(kFloods), testsupport::RowName());

// --- Handshakes begun and left, hundreds at once from one host, and real TLS clients ---

struct StalledRow {
    const char* name;
    bool halfHello;         // the flood's connections send half a client hello, else nothing
    bool replace;           // the flood makes a new connection for each one the server closes
    const char* clientFrom; // the real clients' address (the flood comes from 127.0.0.1)
    bool floodGrownOld;     // the real clients come once the flood's handshakes stalled long enough
};

const StalledRow kStalled[] = {
    {"HalfHellosFromOneHostAndAClientFromAnother", true, true, "127.0.0.2", false},
    {"SilentFromOneHostAndAClientFromAnother", false, true, "127.0.0.2", false},
    {"OldHalfHellosFromTheClientsOwnHost", true, false, "127.0.0.1", true},
};

class TarlinkListenerStalledTls : public TarlinkListener, public testing::WithParamInterface<StalledRow> {};

// 300 connections from one host that each sent half a client hello and then nothing (or nothing
// at all), each one the server closes made again at once: real TLS clients are served all the
// same. (Before, 4 in 5 were closed during their handshakes.) One host's stalled handshakes
// never push out a client from elsewhere; a client from the flood's own host gets in once the
// flood's handshakes have stalled for long.
TEST_P(TarlinkListenerStalledTls, RealClientsAreServed)
{
    const StalledRow& row = GetParam();
    start(Face::OursOverTls);
    const QByteArray hello = testsupport::tlsClientHello();
    ASSERT_GT(hello.size(), 100);

    constexpr int kFlood = 300;
    constexpr int kTries = 10;
    SilentFlood flood({.port = m_port,
                       .connections = kFlood,
                       .replace = row.replace,
                       .firstBytes = row.halfHello ? hello.left(hello.size() / 2) : QByteArray(),
                       .firstSource = 0x7f000001}); // 127.0.0.1
    ASSERT_TRUE(waitUntil([&] { return flood.made() >= kFlood; }, 15000)) << flood.made() << "\n" << serverLog();
    if (row.floodGrownOld)
        testsupport::settle(corvanet::TlsServer::kStalledHandshakeMs + 500);

    int served = 0;
    std::string endings;
    for (int i = 0; i < kTries; ++i) {
        const testsupport::TlsClientResult result =
            tlsClient(Face::OursOverTls, false, 5000, QString::fromLatin1(row.clientFrom));
        served += result.served ? 1 : 0;
        if (!result.served)
            endings += "\n  " + result.ending.toStdString() + " after " + std::to_string(result.elapsedMs) + " ms";
    }
    std::printf("[ figures  ] %s: %d of %d real clients served; the flood made %lld connections, %d open now\n",
                row.name, served, kTries, static_cast<long long>(flood.made()), flood.open());
    EXPECT_GE(served, 9) << "not served:" << endings << "\n" << tail(serverLog());
    EXPECT_TRUE(m_server->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Faces, TarlinkListenerStalledTls, testing::ValuesIn(kStalled), testsupport::RowName());

// --- Silent clients of the plain faces are clients ---

const FaceRow kPlainFaces[] = {{"OurFormat", Face::Ours}, {"Rfc2217", Face::Rfc2217}};

class TarlinkListenerSilentClient : public TarlinkListener, public testing::WithParamInterface<FaceRow> {};

// A client of our plain format, or a terminal on the RFC 2217 face, may connect and say nothing
// for a while: only a TLS handshake has to begin at once.
TEST_P(TarlinkListenerSilentClient, IsNotClosedForItsSilence)
{
    const Face face = GetParam().face;
    start(face);
    RawConnection quiet(m_port);
    ASSERT_TRUE(quiet.isOpen()) << quiet.errorText().toStdString();
    ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("connected"))) << serverLog();
    // Longer than a TLS client may take to begin its handshake.
    testsupport::settle(corvanet::TlsServer::kFirstBytesTimeoutMs + 1000);
    quiet.receive(1 << 16, 0); // an RFC 2217 server has spoken first
    ASSERT_TRUE(quiet.isOpen()) << RawConnection::describe(quiet.ending()) << "\n" << serverLog();
    if (face == Face::Ours) {
        quiet.send(listingRequest());
        EXPECT_FALSE(quiet.receive(1, 5000).isEmpty()) << serverLog();
    }
    EXPECT_FALSE(m_server->stderrText().contains(QStringLiteral("closed a"))) << serverLog();
    EXPECT_FALSE(m_server->stderrText().contains(QStringLiteral("disconnected"))) << serverLog();
}

INSTANTIATE_TEST_SUITE_P(Faces, TarlinkListenerSilentClient, testing::ValuesIn(kPlainFaces), testsupport::RowName());

} // namespace
