// How long a real TLS client waits for "tarlink serve --tls-cert ..." while connections that
// never send a byte flood it.
//
// For each flood below, a fresh server (TLS, a pty as COM1) and the flood (tests/support's
// SilentFlood, on a thread of its own) are started; once the flood has made its connections,
// CLIENTS clients come one after another. A client is Qt's TLS, as tarlink's own: it verifies
// the server, sends a listing request and is served when the answer comes. One that is turned
// away tries again 100 ms later, as a patient user would, until it is served or 30 s have passed.
// Printed per flood: how many clients were served, and their wait from the first connection
// attempt until served (min, median, max), with the attempts it took.
//
// Floods:
//   16 silent, 2/s        16 connections, opened 2 a second, each the server closes replaced
//   200 at once           200 connections opened at once, none replaced
//   1000 come and go      1000 at once, each closed after 1 s by the flood and replaced, and
//                         each the server closes replaced at once; from one address
//   1000 from 100 addr.   the same from 127.0.0.2 to 127.0.0.101
//
// Usage: bench_tls_flood [CLIENTS]    (default 10; build it Release)
#include "BenchSupport.h"

#include "support/SilentFlood.h"
#include "support/TestCertificates.h"
#include "support/TlsClient.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>

using namespace benchsupport;
using testsupport::SilentFlood;
using testsupport::TarlinkProcess;

namespace {

constexpr int kGiveUpMs = 30000;
constexpr int kRetryPauseMs = 100;

struct Flood {
    const char* name;
    SilentFlood::Options options; // port filled in per run
};

struct Wait {
    bool served = false;
    qint64 ms = 0;
    int attempts = 0;
};

// One patient client: tries until served or kGiveUpMs have passed.
Wait patientClient(quint16 port, const testsupport::TestCertificates& certificates)
{
    testsupport::TlsClientOptions options;
    options.caFile = certificates.pem(QStringLiteral("ca"));
    options.greeting = QByteArray::fromStdString(*protocol::EncodeMessage(protocol::PortListRequest()));
    Wait wait;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kGiveUpMs) {
        options.timeoutMs = int(kGiveUpMs - clock.elapsed());
        ++wait.attempts;
        if (testsupport::runTlsClient(port, options).served) {
            wait.served = true;
            break;
        }
        testsupport::settle(kRetryPauseMs);
    }
    wait.ms = clock.elapsed();
    return wait;
}

void run(const Flood& flood, int clients, const testsupport::TestCertificates& certificates)
{
    auto pty = openPty();
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, pty->slavePath()}})
                          + QStringList {QStringLiteral("--tls-cert"), certificates.pem(QStringLiteral("server")),
                                         QStringLiteral("--tls-key"), certificates.key(QStringLiteral("server"))});
    const quint16 port = server.listeningPort();
    if (port == 0)
        die("tarlink serve did not start: " + messagesOf(server));
    SilentFlood::Options options = flood.options;
    options.port = port;
    SilentFlood silent(options);
    testsupport::waitUntil([&] { return silent.made() >= options.connections; }, 60000);

    std::vector<Wait> waits;
    for (int i = 0; i < clients; ++i)
        waits.push_back(patientClient(port, certificates));

    std::vector<qint64> served;
    int attempts = 0;
    for (const Wait& wait : waits) {
        if (wait.served)
            served.push_back(wait.ms);
        attempts += wait.attempts;
    }
    std::sort(served.begin(), served.end());
    std::printf("%-22s served %2zu of %d", flood.name, served.size(), clients);
    if (!served.empty())
        std::printf("   wait ms: min %6lld  median %6lld  max %6lld", served.front(), served[served.size() / 2],
                    served.back());
    std::printf("   attempts %d   flood: %lld made, %lld ended by the server\n", attempts, silent.made(),
                silent.endedByServer());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the server is started and watched through Qt
    const int clients = argc > 1 ? std::atoi(argv[1]) : 10;
    if (!SilentFlood::allowDescriptors(4096))
        std::fprintf(stderr, "bench_tls_flood: cannot raise the limit of open files to 4096; floods may fall short\n");
    const auto& certificates = testsupport::TestCertificates::instance();
    if (!certificates.isValid())
        die(certificates.error().toStdString());

    const Flood floods[] = {
        {"16 silent, 2/s", {.connections = 16, .opensPerSecond = 2}},
        {"200 at once", {.connections = 200, .replace = false}},
        {"1000 come and go", {.connections = 1000, .lifetimeMs = 1000}},
        {"1000 from 100 addr.", {.connections = 1000, .sources = 100, .lifetimeMs = 1000}},
    };
    for (const Flood& flood : floods)
        run(flood, clients, certificates);
    return 0;
}
