// The server side under load: a `tarlink serve` child whose COM1 is a pseudo-terminal, driven
// by a raw wire peer over loopback TCP, and beside it, in the same run, four plain relays, each
// on a pty of its own and driven the same way with raw bytes:
//   floor    a relay written here (poll, read, write; one pty hop and one TCP hop each way),
//            the least any relay can cost;
//   floor 2x the same relay carrying every byte as two on TCP (the byte and a filler), as the
//            wire protocol's scrambling does: the least a relay of the protocol's bytes can cost;
//   socat    a plain byte copy;
//   ser2net  in raw mode, chardelay off.
//
// Figures, for each of them:
//   pty->peer latency  a byte written at the far end of the pty until it can be read at the TCP
//               peer (for the server: decoded from its reply "2"), median and p99;
//   peer->pty latency  a byte sent by the peer (the server: as a transmit request) until it can
//               be read at the far end of the pty, median and p99;
//   pty->peer   4 MiB written at the far end of the pty until all of it reached the peer;
//   peer->pty   4 MiB sent by the peer (the server: as transmit requests) until all of it could
//               be read at the far end of the pty;
//   CPU/MiB     CPU seconds the process used per MiB carried, each way;
//   idle CPU    CPU seconds the process used while idle for 10 s with receive reports on.
// They take turns (byte by byte, transfer by transfer) so all see the same load on the
// machine; then the server's figures are printed as ratios of the others'.
//
// Usage: bench_server [ROUNDS] [IDLE_SECONDS] [REPEATS]   (defaults 2000, 10 and 5; build it
// Release; REPEATS 0 measures latency alone, e.g. under a profiler)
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
    double upMedianUs = 0;
    double upP99Us = 0;
    double downMedianUs = 0;
    double downP99Us = 0;
    double ptyToPeerMiBs = 0;
    double peerToPtyMiBs = 0;
    double upCpuPerMiB = 0;
    double downCpuPerMiB = 0;
    double idleCpuSeconds = 0;
};

// One of those measured: a pty, the program serving it and its peer.
struct Subject {
    std::string name;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<TarlinkProcess> tarlink;
    std::unique_ptr<Ser2net> ser2net;
    std::unique_ptr<Socat> socat;
    std::unique_ptr<FloorRelay> floor;
    std::unique_ptr<Peer> peer;
    bool wire = false;
    bool widened = false; // the floor carrying two bytes on TCP for each
    Figures figures;

    qint64 pid() const
    {
        if (tarlink)
            return tarlink->process().processId();
        if (ser2net)
            return ser2net->pid();
        if (socat)
            return socat->pid();
        return floor->pid();
    }
};

// One byte written at the far end of the pty until the peer has it; microseconds.
double ptyToPeerLatency(Subject& s, char byte)
{
    const auto start = Clock::now();
    if (::write(s.pty->masterFd(), &byte, 1) != 1)
        die("cannot write to the pty");
    size_t got = 0;
    while (got == 0) {
        pollfd p {s.peer->fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            die(s.name + ": no answer for a byte written on the pty");
        got = s.peer->readSome();
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The bytes the peer sends so that `data` reaches the pty: as they are for a relay, as
// transmit requests for the server.
std::string peerStream(const std::string& data, const Subject& s)
{
    if (s.widened) {
        std::string stream(2 * data.size(), 'f');
        for (size_t i = 0; i < data.size(); ++i)
            stream[2 * i] = data[i];
        return stream;
    }
    if (!s.wire)
        return data;
    std::string stream;
    for (const std::string& piece : protocol::SplitDataForSending(data, protocol::MaxDataPerMessage("2", 0)))
        stream += *protocol::EncodeMessage(protocol::TransmitRequest(piece, 0));
    return stream;
}

// One byte sent by the peer until it can be read at the far end of the pty; microseconds.
double peerToPtyLatency(Subject& s, char byte)
{
    const std::string stream = peerStream(std::string(1, byte), s);
    const auto start = Clock::now();
    s.peer->sendAll(stream);
    char buffer[256];
    for (;;) {
        pollfd p {s.pty->masterFd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            die(s.name + ": no byte arrived at the pty");
        if (::read(s.pty->masterFd(), buffer, sizeof buffer) > 0)
            break;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void summarise(std::vector<double>& samples, double& median, double& p99)
{
    std::sort(samples.begin(), samples.end());
    median = samples[samples.size() / 2];
    p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

std::string bulkData()
{
    std::string data(kBulkBytes, '\0');
    std::mt19937 random(48);
    for (char& c : data)
        c = char(random() & 0xFF);
    return data;
}

// MiB/s of `data` written at the far end of the pty until all of it reached the peer.
double measurePtyToPeer(Subject& s, const std::string& data)
{
    size_t written = 0;
    size_t received = 0;
    const auto start = Clock::now();
    while (received < data.size()) {
        pollfd p[2] = {{s.peer->fd(), POLLIN, 0}, {s.pty->masterFd(), short(written < data.size() ? POLLOUT : 0), 0}};
        if (::poll(p, 2, 10000) <= 0)
            die(s.name + ": pty to peer stalled after " + std::to_string(received) + " bytes");
        if (p[1].revents & POLLOUT) {
            const ssize_t n = ::write(s.pty->masterFd(), data.data() + written, std::min<size_t>(data.size() - written, 4096));
            if (n > 0)
                written += size_t(n);
        }
        if (p[0].revents & POLLIN)
            received += s.peer->readSome();
    }
    return double(data.size()) / (1024.0 * 1024.0) / seconds(Clock::now() - start);
}

// MiB/s of `data` sent by the peer (as `stream`) until all of it could be read at the pty.
double measurePeerToPty(Subject& s, const std::string& stream, size_t dataBytes)
{
    size_t sent = 0;
    size_t received = 0;
    char buffer[65536];
    const auto start = Clock::now();
    while (received < dataBytes) {
        pollfd p[2] = {{s.pty->masterFd(), POLLIN, 0}, {s.peer->fd(), short(sent < stream.size() ? POLLOUT : 0), 0}};
        if (::poll(p, 2, 10000) <= 0)
            die(s.name + ": peer to pty stalled after " + std::to_string(received) + " bytes");
        if (p[1].revents & POLLOUT) {
            const ssize_t n = ::write(s.peer->fd(), stream.data() + sent, std::min<size_t>(stream.size() - sent, 65536));
            if (n > 0)
                sent += size_t(n);
        }
        if (p[0].revents & POLLIN) {
            ssize_t n;
            while ((n = ::read(s.pty->masterFd(), buffer, sizeof buffer)) > 0)
                received += size_t(n);
        }
    }
    return double(dataBytes) / (1024.0 * 1024.0) / seconds(Clock::now() - start);
}

// Connects the peer of a raw relay, which opens its device when the client connects.
void connectRelayPeer(Subject& s, int port, const std::function<std::string()>& messages)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        die("cannot connect to " + s.name + ":\n" + messages());
    s.peer = std::make_unique<Peer>(fd, s.widened ? PeerSpeech::Widened : PeerSpeech::Plain);
    if (!waitUntilBytesPass(s.pty->masterFd(), fd, [&] { return s.peer->readSome(); }))
        die(s.name + " passes no bytes:\n" + messages());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.peer->readSome();
    s.pty->readAvailable();
}

std::unique_ptr<Subject> startServer()
{
    auto s = std::make_unique<Subject>();
    s->name = "tarlink serve";
    s->wire = true;
    s->pty = openPty();
    s->tarlink = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, {{1, s->pty->slavePath()}}));
    const quint16 port = s->tarlink->listeningPort();
    if (port == 0)
        die("tarlink serve did not start listening:\n" + messagesOf(*s->tarlink));
    const int fd = connectLoopback(port);
    if (fd < 0)
        die("cannot connect to tarlink serve");
    s->peer = std::make_unique<Peer>(fd, PeerSpeech::Wire);

    std::array<protocol::PortSerialFields, protocol::kPortCount> ports;
    for (int k = 0; k < int(ports.size()); ++k)
        ports[size_t(k)] = {"115200,N,8,1", "0", std::to_string(k + 1)};
    s->peer->send(protocol::SerialSetupRequest(ports));
    s->peer->send(protocol::OpenRequest(0));
    s->peer->send(protocol::RxRequest(true, 0));
    s->peer->send(protocol::PortListRequest());
    const auto list = s->peer->waitForReply("4");
    if (!list || (*list)[1].find("1 ") != std::string::npos)
        die("tarlink serve did not open COM1:\n" + messagesOf(*s->tarlink));
    return s;
}

// Started first, before Qt starts any thread: the relay is a forked child.
std::unique_ptr<Subject> startFloor(bool widened)
{
    auto s = std::make_unique<Subject>();
    s->name = widened ? "floor 2x" : "floor";
    s->widened = widened;
    s->pty = openPty();
    s->floor = std::make_unique<FloorRelay>(s->pty->slavePath().toStdString(), widened);
    connectRelayPeer(*s, s->floor->port(), [] { return std::string(); });
    return s;
}

std::unique_ptr<Subject> startSocat()
{
    if (Socat::binary().isEmpty())
        return nullptr;
    auto s = std::make_unique<Subject>();
    s->name = "socat";
    s->pty = openPty();
    s->socat = std::make_unique<Socat>(s->pty->slavePath().toStdString());
    connectRelayPeer(*s, s->socat->port(), [&] { return s->socat->messages(); });
    return s;
}

std::unique_ptr<Subject> startSer2net()
{
    if (Ser2net::binary().isEmpty())
        return nullptr;
    auto s = std::make_unique<Subject>();
    s->name = "ser2net";
    s->pty = openPty();
    s->ser2net = std::make_unique<Ser2net>("tcp", s->pty->slavePath().toStdString());
    connectRelayPeer(*s, s->ser2net->port(), [&] { return s->ser2net->messages(); });
    return s;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The subjects take turns, round by round, so that all see the same load on the machine.
void measureAll(const std::vector<Subject*>& subjects, int rounds, int repeats, const std::string& data)
{
    const size_t n = subjects.size();
    std::vector<std::vector<double>> up(n), down(n);
    for (int i = 0; i < rounds + 50; ++i) {
        // Each round starts with another subject, so that none always follows the same one (and
        // pays for what that one still does after its byte arrived). A subject's two directions
        // are measured in separate turns: a byte sent right after its own answer would find a
        // program still awake from the first.
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t s = (size_t(i) + turn) % n;
            const double us = ptyToPeerLatency(*subjects[s], char('a' + i % 26));
            if (i >= 50) // the first rounds warm up
                up[s].push_back(us);
        }
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t s = (size_t(i) + 1 + turn) % n;
            const double us = peerToPtyLatency(*subjects[s], char('A' + i % 26));
            if (i >= 50)
                down[s].push_back(us);
        }
    }
    for (size_t s = 0; s < n; ++s) {
        Figures& f = subjects[s]->figures;
        summarise(up[s], f.upMedianUs, f.upP99Us);
        summarise(down[s], f.downMedianUs, f.downP99Us);
    }

    std::vector<std::string> streams(n);
    for (size_t s = 0; s < n; ++s)
        streams[s] = peerStream(data, *subjects[s]);
    if (repeats == 0)
        return;
    std::vector<std::vector<double>> upRate(n), downRate(n);
    std::vector<double> upCpu(n, 0), downCpu(n, 0);
    for (int r = 0; r < repeats; ++r) {
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t s = (size_t(r) + turn) % n;
            Subject& subject = *subjects[s];
            const double cpu0 = cpuSeconds(subject.pid());
            upRate[s].push_back(measurePtyToPeer(subject, data));
            const double cpu1 = cpuSeconds(subject.pid());
            subject.pty->readAvailable(); // nothing left over at the far end before the next turn
            downRate[s].push_back(measurePeerToPty(subject, streams[s], data.size()));
            const double cpu2 = cpuSeconds(subject.pid());
            upCpu[s] += cpu1 - cpu0;
            downCpu[s] += cpu2 - cpu1;
        }
    }
    const double mib = double(data.size()) * repeats / (1024.0 * 1024.0);
    for (size_t s = 0; s < n; ++s) {
        Figures& f = subjects[s]->figures;
        f.ptyToPeerMiBs = median(upRate[s]);
        f.peerToPtyMiBs = median(downRate[s]);
        f.upCpuPerMiB = upCpu[s] / mib;
        f.downCpuPerMiB = downCpu[s] / mib;
    }
}

const char* verdict(bool met)
{
    return met ? "met" : "NOT met";
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int repeats = argc > 3 ? std::max(0, std::atoi(argv[3])) : kRepeats;
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Subject> floor = startFloor(false);
    std::unique_ptr<Subject> floorWidened = startFloor(true);
    QCoreApplication app(argc, argv); // the children are started and watched through Qt
    const std::string data = bulkData();

    std::unique_ptr<Subject> server = startServer();
    std::unique_ptr<Subject> socat = startSocat();
    std::unique_ptr<Subject> ser2net = startSer2net();
    if (!socat)
        std::printf("socat not found: skipped (apt-get install -y socat)\n");
    if (!ser2net)
        std::printf("ser2net not found: skipped (apt-get install -y ser2net)\n");

    std::vector<Subject*> subjects {server.get(), floor.get(), floorWidened.get()};
    if (socat)
        subjects.push_back(socat.get());
    if (ser2net)
        subjects.push_back(ser2net.get());
    measureAll(subjects, rounds, repeats, data);

    // All idle at once, the server with receive reports on (switched on at start).
    std::vector<double> cpu0;
    for (Subject* s : subjects)
        cpu0.push_back(cpuSeconds(s->pid()));
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    for (size_t s = 0; s < subjects.size(); ++s)
        subjects[s]->figures.idleCpuSeconds = cpuSeconds(subjects[s]->pid()) - cpu0[s];

    std::printf("latency: %d rounds each way, taking turns; bulk: %zu bytes each way, median of %d; idle: %d s\n",
                rounds, kBulkBytes, repeats, idleSeconds);
    std::printf("%-14s %25s %25s %21s %19s %s\n", "", "pty->peer latency us", "peer->pty latency us",
                "MiB/s", "CPU s per MiB", "idle CPU");
    std::printf("%-14s %12s %12s %12s %12s %10s %10s %9s %9s\n", "", "median", "p99", "median", "p99",
                "pty->peer", "peer->pty", "pty->peer", "peer->pty");
    for (Subject* s : subjects) {
        const Figures& f = s->figures;
        std::printf("%-14s %12.1f %12.1f %12.1f %12.1f %10.1f %10.1f %9.4f %9.4f %.3f%%\n", s->name.c_str(),
                    f.upMedianUs, f.upP99Us, f.downMedianUs, f.downP99Us, f.ptyToPeerMiBs, f.peerToPtyMiBs,
                    f.upCpuPerMiB, f.downCpuPerMiB, 100.0 * f.idleCpuSeconds / idleSeconds);
    }
    const Figures& t = server->figures;
    for (Subject* s : subjects) {
        if (s == server.get())
            continue;
        const Figures& o = s->figures;
        std::printf("server/%-8s latency median %.2f %.2f  p99 %.2f %.2f (lower is better)", s->name.c_str(),
                    t.upMedianUs / o.upMedianUs, t.downMedianUs / o.downMedianUs, t.upP99Us / o.upP99Us,
                    t.downP99Us / o.downP99Us);
        if (repeats > 0)
            std::printf("  MiB/s %.2f %.2f (higher is better)  CPU/MiB %.2f %.2f (lower is better)",
                        t.ptyToPeerMiBs / o.ptyToPeerMiBs, t.peerToPtyMiBs / o.peerToPtyMiBs,
                        t.upCpuPerMiB / o.upCpuPerMiB, t.downCpuPerMiB / o.downCpuPerMiB);
        std::printf("\n");
    }
    const Figures& f = floor->figures;
    std::printf("target latency median within 1.3x the floor, pty->peer: %s, peer->pty: %s\n",
                verdict(t.upMedianUs <= 1.3 * f.upMedianUs), verdict(t.downMedianUs <= 1.3 * f.downMedianUs));
    if (socat && repeats > 0) {
        const Figures& o = socat->figures;
        std::printf("target throughput pty->peer at least socat's: %s; peer->pty at least 0.9x socat's: %s\n",
                    verdict(t.ptyToPeerMiBs >= o.ptyToPeerMiBs), verdict(t.peerToPtyMiBs >= 0.9 * o.peerToPtyMiBs));
        std::printf("target CPU per MiB within 1.2x socat's, pty->peer: %s, peer->pty: %s\n",
                    verdict(t.upCpuPerMiB <= 1.2 * o.upCpuPerMiB), verdict(t.downCpuPerMiB <= 1.2 * o.downCpuPerMiB));
    }
    if (ser2net && repeats > 0) {
        const Figures& o = ser2net->figures;
        std::printf("target no worse than ser2net (latency both ways, throughput both ways): %s\n",
                    verdict(t.upMedianUs <= o.upMedianUs && t.downMedianUs <= o.downMedianUs
                            && t.ptyToPeerMiBs >= o.ptyToPeerMiBs && t.peerToPtyMiBs >= o.peerToPtyMiBs));
    }
    std::printf("target idle CPU 0.000%% of a core: %s\n", verdict(100.0 * t.idleCpuSeconds / idleSeconds < 0.0005));
    return 0;
}
