// Round trips through a client control and a `tarlink serve` child whose COM1 is a
// pseudo-terminal:
//   transmit: CliTxDataOf(0) until the byte can be read at the far end of the pty;
//   receive:  a byte written at the far end of the pty until CliGetvDataReceive(0) returns it.
// Prints median, p99 and extremes of each, then the time for a bulk transfer each way (100 KiB
// unless told). Runs once over
// plain TCP and once over TLS (certificates made with the openssl program in a temporary
// folder, the client control given them by setTransportOptions), then the ratios of the two.
//
// Usage: bench_client [ROUNDS [BULK_KIB]]   (default 2000 and 100; a Release build gives
// meaningful figures)
#include "corvanet/Tarlink.h"
#include "corvanet/ControlFactory.h"
#include "corvanet/ConsoleHost.h"
#include "platform/Socket.h"
#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench_client: %s\n", what);
    std::exit(1);
}

// Runs the event loop until done() holds; false after timeoutMs. The loop sleeps until an
// event comes (a socket, the pty, or the heartbeat timer that each run starts), as an application
// would, instead of spinning against the server process for the processor.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct Figures {
    double median, p99, min, max;
};

Figures summarise(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    return {at(0.5), at(0.99), us.front(), us.back()};
}

void print(const char* name, const Figures& f, size_t rounds)
{
    std::printf("%-10s rounds %6zu   median %8.1f us   p99 %8.1f us   min %8.1f us   max %8.1f us\n", name, rounds,
                f.median, f.p99, f.min, f.max);
}

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Passes of each kind of run.
constexpr int kPasses = 3;

// What one run measured.
struct RunFigures {
    Figures transmit, receive;
    double bulkTransmitMiBs, bulkReceiveMiBs;
};

// A CA and a server certificate for 127.0.0.1, made with the openssl program in `folder`.
void makeCertificates(const QString& folder)
{
    const auto openssl = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(folder);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            die("openssl failed: cannot make the certificates for the TLS run");
    };
    const QStringList newKey {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    openssl(QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + newKey
            + QStringList {QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                           QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                           QStringLiteral("/CN=Bench CA")});
    openssl(QStringList {QStringLiteral("req")} + newKey
            + QStringList {QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                           QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    QFile extensions(folder + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly) || extensions.write("subjectAltName=IP:127.0.0.1\n") < 0)
        die("cannot write the certificate's extensions");
    extensions.close();
    openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
             QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
             QStringLiteral("-set_serial"), QStringLiteral("1"), QStringLiteral("-days"), QStringLiteral("2"),
             QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"), QStringLiteral("server.pem")});
}

// One run: a `tarlink serve` child with serveOptions and a client control with `transport`.
RunFigures runAgainstServe(size_t rounds, qsizetype bulk, const QStringList& serveOptions,
                           const corvanet::TransportOptions& transport)
{
    testsupport::PtyPair pty; // the server opens the slave as its COM1; the benchmark uses the master
    if (!pty.isValid())
        die("cannot open a pseudo-terminal");
    QSocketNotifier ptyReadable(pty.masterFd(), QSocketNotifier::Read); // wakes the loop on pty data
    QTimer heartbeat; // bounds every wait
    heartbeat.start(50);

    // The server listens on a port of its own choosing and says which.
    auto serve = std::make_unique<testsupport::TarlinkProcess>(
        testsupport::TarlinkProcess::serveArguments(0, {{1, pty.slavePath()}}) + serveOptions);
    const quint16 port = serve->listeningPort();
    if (port == 0)
        die("tarlink serve did not start");

    corvanet::ConsoleHost host;
    std::unique_ptr<corvanet::Tarlink> client(
        corvanet::CreateControl(QStringLiteral("Corvanet.Tarlink"), nullptr, &host));
    client->InitProperties();
    client->setTerminalType(QStringLiteral("Client"));
    client->setHostRemote(QStringLiteral("127.0.0.1"));
    client->setPortRemote(port);
    client->setTransportOptions(transport);
    client->Connect();
    if (!spinUntil([&] { return client->ConnectStatus() == corvanet::Socket::Connected; }))
        die("cannot connect to tarlink serve");

    client->SetPropertyCommPort(0, 1);
    client->CliSetSerialCom();
    client->CliOpenNthCom(0);
    client->SetPropertyRxData(0, true);
    client->CliRxRequest(0);
    client->sNumberOfPort = QStringLiteral("?");
    client->GetNumberOfPort(); // answered after the requests before it have been carried out
    if (!spinUntil([&] { return client->CliGetNumberOfPort() != QLatin1String("?"); }))
        die("the server does not answer");

    char buffer[65536];
    const auto readPty = [&] {
        const ssize_t n = ::read(pty.masterFd(), buffer, sizeof buffer);
        return n > 0 ? size_t(n) : size_t(0);
    };

    // Transmit: one byte from the client's command to the far end of the pty.
    client->SetPropertyTxData(0, QStringLiteral("x"));
    std::vector<double> transmit;
    for (size_t i = 0; i < rounds + rounds / 10; ++i) {
        const auto start = Clock::now();
        client->CliTxDataOf(0);
        size_t got = 0;
        if (!spinUntil([&] { return (got = readPty()) > 0; }))
            die("a transmitted byte did not arrive");
        if (got != 1 || buffer[0] != 'x')
            die("the pty received something else than the byte transmitted");
        if (i >= rounds / 10) // the first tenth warms up
            transmit.push_back(microsecondsSince(start));
    }

    // Receive: one byte from the far end of the pty to the client's accessor.
    std::vector<double> receive;
    for (size_t i = 0; i < rounds + rounds / 10; ++i) {
        const auto start = Clock::now();
        if (::write(pty.masterFd(), "y", 1) != 1)
            die("cannot write to the pty");
        QString got;
        if (!spinUntil([&] { return !(got = client->CliGetvDataReceive(0)).isEmpty(); }))
            die("a received byte did not arrive");
        if (got != QLatin1String("y"))
            die("the client received something else than the byte written");
        if (i >= rounds / 10)
            receive.push_back(microsecondsSince(start));
    }

    RunFigures figures {summarise(transmit), summarise(receive), 0, 0};
    std::printf("client control <-> tarlink serve <-> pty, one byte per round, %s\n",
                transport.tls ? "TLS" : "plain TCP");
    print("transmit", figures.transmit, transmit.size());
    print("receive", figures.receive, receive.size());

    // Bulk: each way, timed until the last byte has arrived.
    QByteArray data(bulk, '\0');
    for (qsizetype i = 0; i < bulk; ++i)
        data[i] = char((i * 131 + 7) & 0xFF);

    client->SetPropertyTxData(0, QString::fromLatin1(data));
    auto start = Clock::now();
    client->CliTxDataOf(0);
    QByteArray arrived;
    if (!spinUntil(
            [&] {
                arrived.append(buffer, qsizetype(readPty()));
                return arrived.size() >= bulk;
            },
            60000))
        die("bulk transmit did not arrive");
    const double bulkTransmit = microsecondsSince(start);

    start = Clock::now();
    qsizetype written = 0;
    QByteArray received;
    if (!spinUntil(
            [&] {
                if (written < bulk) {
                    const ssize_t n = ::write(pty.masterFd(), data.constData() + written, size_t(bulk - written));
                    if (n > 0)
                        written += n;
                }
                received += client->CliGetvDataReceive(0).toLatin1();
                return received.size() >= bulk;
            },
            60000))
        die("bulk receive did not arrive");
    const double bulkReceive = microsecondsSince(start);
    if (arrived != data || received != data)
        die("bulk data did not arrive exactly");
    figures.bulkTransmitMiBs = double(bulk) / (1 << 20) / (bulkTransmit / 1e6);
    figures.bulkReceiveMiBs = double(bulk) / (1 << 20) / (bulkReceive / 1e6);
    std::printf("%lld KiB   transmit %8.1f ms (%.2f MiB/s)   receive %8.1f ms (%.2f MiB/s)\n\n",
                static_cast<long long>(bulk / 1024), bulkTransmit / 1000,
                figures.bulkTransmitMiBs, bulkReceive / 1000, figures.bulkReceiveMiBs);

    client->DisConnect();
    client.reset();
    serve.reset(); // ends the server with SIGTERM, as a service is stopped
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const size_t rounds = argc > 1 ? size_t(std::max(10, std::atoi(argv[1]))) : 2000;
    const qsizetype bulk = 1024 * (argc > 2 ? qsizetype(std::max(1, std::atoi(argv[2]))) : 100);

    QTemporaryDir folder;
    if (!folder.isValid())
        die("no temporary folder");
    makeCertificates(folder.path());
    corvanet::TransportOptions tls;
    tls.tls = true;
    tls.caFile = folder.filePath(QStringLiteral("ca.pem"));

    const QStringList serveTls {QStringLiteral("--tls-cert"), folder.filePath(QStringLiteral("server.pem")),
                                QStringLiteral("--tls-key"), folder.filePath(QStringLiteral("server.key"))};

    // Plain and TLS take turns, so that a change in the machine's load falls on both; each
    // figure is then the median of its passes.
    std::vector<RunFigures> plain, secure;
    for (int pass = 0; pass < kPasses; ++pass) {
        plain.push_back(runAgainstServe(rounds, bulk, {}, {}));
        secure.push_back(runAgainstServe(rounds, bulk, serveTls, tls));
    }
    const auto median = [](const std::vector<RunFigures>& runs, auto figure) {
        std::vector<double> values;
        for (const RunFigures& run : runs)
            values.push_back(figure(run));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const auto ratio = [&](auto figure) { return median(secure, figure) / median(plain, figure); };
    std::printf("TLS / plain, medians of %d passes each: median latency transmit %.2fx, receive %.2fx (target at "
                "most 1.3x); throughput transmit %.2fx, receive %.2fx (target at least 0.5x)\n",
                kPasses, ratio([](const RunFigures& r) { return r.transmit.median; }),
                ratio([](const RunFigures& r) { return r.receive.median; }),
                ratio([](const RunFigures& r) { return r.bulkTransmitMiBs; }),
                ratio([](const RunFigures& r) { return r.bulkReceiveMiBs; }));
    return 0;
}
