// The server side under load: a `tarlink serve` child whose COM1 is a pseudo-terminal, driven
// by a raw wire peer over loopback TCP, and beside it, in the same run, a plain relay (ser2net
// in raw mode, chardelay off) on a pty of its own, driven the same way with raw bytes.
//
// Figures, for each of the two:
//   latency     a byte written at the far end of the pty until it can be read at the TCP peer
//               (for the server: decoded from its reply "2"), median and p99;
//   pty->peer   4 MiB written at the far end of the pty until all of it reached the peer;
//   peer->pty   4 MiB sent by the peer (the server: as transmit requests) until all of it could
//               be read at the far end of the pty;
//   idle CPU    CPU seconds the process used while idle for 10 s with receive reports on.
// The two take turns (byte by byte, transfer by transfer) so both see the same load on the
// machine; then the server's figures are printed as ratios of the relay's.
//
// Usage: bench_server [ROUNDS] [IDLE_SECONDS]   (defaults 2000 and 10; build it Release)
#include "BenchSupport.h"

#include "protocol/DataPieces.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <csignal>
#include <random>

#include <QCoreApplication>

using namespace benchsupport;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;

namespace {

constexpr size_t kBulkBytes = 4 * 1024 * 1024;
// Bulk transfers each way per subject; the median is reported.
constexpr int kRepeats = 5;

struct Figures {
    double medianUs = 0;
    double p99Us = 0;
    double ptyToPeerMiBs = 0;
    double peerToPtyMiBs = 0;
    double idleCpuSeconds = 0;
};

// One byte written at the far end of the pty until the peer has it; microseconds.
double oneByteLatency(PtyPair& pty, Peer& peer, char byte)
{
    const auto start = Clock::now();
    if (::write(pty.masterFd(), &byte, 1) != 1)
        die("cannot write to the pty");
    size_t got = 0;
    while (got == 0) {
        pollfd p {peer.fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            die("no answer for a byte written on the pty");
        got = peer.readSome();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void summarise(std::vector<double>& samples, Figures& figures)
{
    std::sort(samples.begin(), samples.end());
    figures.medianUs = samples[samples.size() / 2];
    figures.p99Us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

std::string bulkData()
{
    std::string data(kBulkBytes, '\0');
    std::mt19937 random(48);
    for (char& c : data)
        c = char(random() & 0xFF);
    return data;
}

void measurePtyToPeer(PtyPair& pty, Peer& peer, const std::string& data, Figures& figures)
{
    size_t written = 0;
    size_t received = 0;
    const auto start = Clock::now();
    while (received < data.size()) {
        pollfd p[2] = {{peer.fd(), POLLIN, 0}, {pty.masterFd(), short(written < data.size() ? POLLOUT : 0), 0}};
        if (::poll(p, 2, 10000) <= 0)
            die("pty to peer stalled after " + std::to_string(received) + " bytes");
        if (p[1].revents & POLLOUT) {
            const ssize_t n = ::write(pty.masterFd(), data.data() + written, std::min<size_t>(data.size() - written, 4096));
            if (n > 0)
                written += size_t(n);
        }
        if (p[0].revents & POLLIN)
            received += peer.readSome();
    }
    figures.ptyToPeerMiBs = double(data.size()) / (1024.0 * 1024.0) / seconds(Clock::now() - start);
}

// The bytes the peer sends so that `data` reaches the pty: as they are for the relay, as
// transmit requests for the server.
std::string peerStream(const std::string& data, bool wire)
{
    if (!wire)
        return data;
    std::string stream;
    for (const std::string& piece : protocol::SplitDataForSending(data, protocol::MaxDataPerMessage("2", 0)))
        stream += *protocol::EncodeMessage(protocol::TransmitRequest(piece, 0));
    return stream;
}

void measurePeerToPty(PtyPair& pty, Peer& peer, const std::string& data, bool wire, Figures& figures)
{
    const std::string stream = peerStream(data, wire);
    size_t sent = 0;
    size_t received = 0;
    char buffer[65536];
    const auto start = Clock::now();
    while (received < data.size()) {
        pollfd p[2] = {{pty.masterFd(), POLLIN, 0}, {peer.fd(), short(sent < stream.size() ? POLLOUT : 0), 0}};
        if (::poll(p, 2, 10000) <= 0)
            die("peer to pty stalled after " + std::to_string(received) + " bytes");
        if (p[1].revents & POLLOUT) {
            const ssize_t n = ::write(peer.fd(), stream.data() + sent, std::min<size_t>(stream.size() - sent, 65536));
            if (n > 0)
                sent += size_t(n);
        }
        if (p[0].revents & POLLIN) {
            ssize_t n;
            while ((n = ::read(pty.masterFd(), buffer, sizeof buffer)) > 0)
                received += size_t(n);
        }
    }
    figures.peerToPtyMiBs = double(data.size()) / (1024.0 * 1024.0) / seconds(Clock::now() - start);
}

// One of the two measured: a pty, the program serving it (tarlink or ser2net) and its peer.
struct Subject {
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<TarlinkProcess> tarlink;
    std::unique_ptr<Ser2net> ser2net;
    std::unique_ptr<Peer> peer;
    bool wire = false;

    qint64 pid() const { return tarlink ? tarlink->process().processId() : ser2net->pid(); }
};

Subject startServer()
{
    Subject s;
    s.wire = true;
    s.pty = openPty();
    s.tarlink = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, {{1, s.pty->slavePath()}}));
    const quint16 port = s.tarlink->listeningPort();
    if (port == 0)
        die("tarlink serve did not start listening:\n" + messagesOf(*s.tarlink));
    const int fd = connectLoopback(port);
    if (fd < 0)
        die("cannot connect to tarlink serve");
    s.peer = std::make_unique<Peer>(fd, true);

    std::array<protocol::PortSerialFields, protocol::kPortCount> ports;
    for (int k = 0; k < int(ports.size()); ++k)
        ports[size_t(k)] = {"115200,N,8,1", "0", std::to_string(k + 1)};
    s.peer->send(protocol::SerialSetupRequest(ports));
    s.peer->send(protocol::OpenRequest(0));
    s.peer->send(protocol::RxRequest(true, 0));
    s.peer->send(protocol::PortListRequest());
    const auto list = s.peer->waitForReply("4");
    if (!list || (*list)[1].find("1 ") != std::string::npos)
        die("tarlink serve did not open COM1:\n" + messagesOf(*s.tarlink));
    return s;
}

std::optional<Subject> startRelay()
{
    if (Ser2net::binary().isEmpty())
        return std::nullopt;
    Subject s;
    s.pty = openPty();
    s.ser2net = std::make_unique<Ser2net>("tcp", s.pty->slavePath().toStdString());
    const int fd = connectLoopback(s.ser2net->port());
    if (fd < 0)
        die("cannot connect to ser2net:\n" + s.ser2net->messages());
    s.peer = std::make_unique<Peer>(fd, false);
    if (!waitUntilBytesPass(s.pty->masterFd(), fd, [&] { return s.peer->readSome(); }))
        die("ser2net passes no bytes:\n" + s.ser2net->messages());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.peer->readSome();
    return s;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The subjects take turns, round by round, so that both see the same load on the machine.
void measureAll(std::vector<Subject*> subjects, std::vector<Figures*> figures, int rounds, int repeats,
                const std::string& data)
{
    std::vector<std::vector<double>> samples(subjects.size());
    for (int i = 0; i < rounds + 50; ++i) {
        for (size_t s = 0; s < subjects.size(); ++s) {
            const double us = oneByteLatency(*subjects[s]->pty, *subjects[s]->peer, char('a' + i % 26));
            if (i >= 50) // the first rounds warm up
                samples[s].push_back(us);
        }
    }
    for (size_t s = 0; s < subjects.size(); ++s)
        summarise(samples[s], *figures[s]);

    std::vector<std::vector<double>> up(subjects.size()), down(subjects.size());
    for (int r = 0; r < repeats; ++r) {
        for (size_t s = 0; s < subjects.size(); ++s) {
            Figures once;
            measurePtyToPeer(*subjects[s]->pty, *subjects[s]->peer, data, once);
            subjects[s]->pty->readAvailable(); // nothing left over at the far end before the next turn
            measurePeerToPty(*subjects[s]->pty, *subjects[s]->peer, data, subjects[s]->wire, once);
            up[s].push_back(once.ptyToPeerMiBs);
            down[s].push_back(once.peerToPtyMiBs);
        }
    }
    for (size_t s = 0; s < subjects.size(); ++s) {
        figures[s]->ptyToPeerMiBs = median(up[s]);
        figures[s]->peerToPtyMiBs = median(down[s]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    QCoreApplication app(argc, argv); // the children are started and watched through Qt
    std::signal(SIGPIPE, SIG_IGN);
    const std::string data = bulkData();

    Subject server = startServer();
    std::optional<Subject> relay = startRelay();
    if (!relay)
        std::printf("ser2net not found: the plain relay is skipped (apt-get install -y ser2net)\n");

    Figures serverFigures;
    Figures relayFigures;
    if (relay)
        measureAll({&server, &*relay}, {&serverFigures, &relayFigures}, rounds, kRepeats, data);
    else
        measureAll({&server}, {&serverFigures}, rounds, kRepeats, data);

    // Both idle at once, the server with receive reports on (switched on at start).
    const double serverCpu0 = cpuSeconds(server.pid());
    const double relayCpu0 = relay ? cpuSeconds(relay->pid()) : 0;
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    serverFigures.idleCpuSeconds = cpuSeconds(server.pid()) - serverCpu0;
    if (relay)
        relayFigures.idleCpuSeconds = cpuSeconds(relay->pid()) - relayCpu0;

    std::printf("latency: %d rounds, taking turns; bulk: %zu bytes each way, median of %d; idle: %d s\n", rounds,
                kBulkBytes, kRepeats, idleSeconds);
    const auto line = [idleSeconds](const char* name, const Figures& f) {
        std::printf("%-14s latency median %7.1f us  p99 %7.1f us  pty->peer %7.1f MiB/s  peer->pty %7.1f MiB/s  "
                    "idle CPU %.4f s (%.3f%% of a core)\n",
                    name, f.medianUs, f.p99Us, f.ptyToPeerMiBs, f.peerToPtyMiBs, f.idleCpuSeconds,
                    100.0 * f.idleCpuSeconds / idleSeconds);
    };
    line("tarlink serve", serverFigures);
    if (relay) {
        line("ser2net", relayFigures);
        std::printf("server/relay   latency median %.2f  p99 %.2f (lower is better)   pty->peer %.2f  peer->pty %.2f "
                    "(higher is better)\n",
                    serverFigures.medianUs / relayFigures.medianUs, serverFigures.p99Us / relayFigures.p99Us,
                    serverFigures.ptyToPeerMiBs / relayFigures.ptyToPeerMiBs,
                    serverFigures.peerToPtyMiBs / relayFigures.peerToPtyMiBs);
    }
    const bool idleOk = 100.0 * serverFigures.idleCpuSeconds / idleSeconds < 0.5;
    std::printf("target idle CPU under 0.5%% of a core: %s\n", idleOk ? "met" : "NOT met");
    if (relay) {
        const bool latencyOk = serverFigures.medianUs <= relayFigures.medianUs;
        const bool throughputOk = serverFigures.ptyToPeerMiBs >= relayFigures.ptyToPeerMiBs
                                  && serverFigures.peerToPtyMiBs >= relayFigures.peerToPtyMiBs;
        std::printf("target latency no worse than the relay: %s\n", latencyOk ? "met" : "NOT met");
        std::printf("target throughput no worse than the relay: %s\n", throughputOk ? "met" : "NOT met");
    }
    return 0;
}
