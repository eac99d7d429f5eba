// A soak of `tarlink serve` over 16 pseudo-terminals, and its memory with a client that stalls.
//
// Soak (default): every port carries data both ways at a steady rate for the given time: the
// raw peer sends transmit requests, the far end of each pty writes bytes for the server to
// report. The data holds all 256 byte values and "Quiv48". Every byte is checked at the other
// end, in order. Once a second the server's RSS and CPU are sampled; at the end the idle RSS
// (before any data), the steady RSS (mean over the second half) and the peak are printed.
//
// Stalled client (--stalled): the peer switches receive reports on and then reads nothing while
// the far ends of all 16 ptys write as fast as they can for the given time. The server must stop
// reading its ports once its socket is full, so its RSS stays flat. Afterwards the peer reads
// again and every byte written must arrive, in order.
//
// Usage: bench_soak [SECONDS] [BYTES_PER_SECOND]     (defaults 300 and 10000 per port and way)
//        bench_soak --stalled [SECONDS]              (default 60)
// Build it Release.
#include "BenchSupport.h"

#include "protocol/DataPieces.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>

#include <QCoreApplication>

using namespace benchsupport;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;

namespace {

constexpr int kPorts = 16;

// 256 byte values and the delimiter, repeated; each port and way starts at its own offset.
const std::string& pattern()
{
    static const std::string bytes = [] {
        std::string text;
        for (int i = 0; i < 256; ++i)
            text += char(i);
        return text + "Quiv48";
    }();
    return bytes;
}

// One way of one port: what was sent so far and what arrived, checked byte by byte.
struct Stream {
    size_t offset = 0;   // of the pattern, for this port and way
    size_t sent = 0;
    size_t received = 0;
    size_t mismatches = 0;

    std::string next(size_t n)
    {
        std::string chunk(n, '\0');
        for (size_t i = 0; i < n; ++i)
            chunk[i] = pattern()[(offset + sent + i) % pattern().size()];
        return chunk;
    }
    void check(std::string_view bytes)
    {
        for (char c : bytes) {
            if (received >= sent || c != pattern()[(offset + received) % pattern().size()])
                ++mismatches;
            ++received;
        }
    }
};

size_t rssKiB(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return size_t(std::atol(line.c_str() + 6));
    return 0;
}

double mib(size_t kib)
{
    return double(kib) / 1024.0;
}

class Soak {
public:
    Soak()
    {
        QMap<int, QString> devices;
        for (int k = 0; k < kPorts; ++k) {
            m_ptys[size_t(k)] = openPty();
            devices.insert(k + 1, m_ptys[size_t(k)]->slavePath());
            m_toPort[size_t(k)].offset = size_t(31 * k);
            m_fromPort[size_t(k)].offset = size_t(97 * k + 5);
        }
        m_tarlink = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, devices));
        const quint16 port = m_tarlink->listeningPort();
        if (port == 0)
            die("tarlink serve did not start listening:\n" + log());
        const int fd = connectLoopback(port);
        if (fd < 0)
            die("cannot connect to tarlink serve");
        m_peer = std::make_unique<Peer>(fd, PeerSpeech::Wire);

        std::array<protocol::PortSerialFields, protocol::kPortCount> ports;
        for (int k = 0; k < kPorts; ++k)
            ports[size_t(k)] = {"115200,N,8,1", "0", std::to_string(k + 1)};
        m_peer->send(protocol::SerialSetupRequest(ports));
        for (int k = 0; k < kPorts; ++k) {
            m_peer->send(protocol::OpenRequest(k));
            m_peer->send(protocol::RxRequest(true, k));
        }
        m_peer->send(protocol::PortListRequest());
        const auto list = m_peer->waitForReply("4");
        if (!list || !(*list)[1].empty())
            die("tarlink serve did not open all 16 ports:\n" + log());
    }

    qint64 pid() const { return m_tarlink->process().processId(); }

    // Lets the server sit idle (reports on, no data) and returns its RSS.
    size_t idleRss(int idleSeconds)
    {
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        return rssKiB(pid());
    }

    // Queues `n` more bytes for each way of port k.
    void produce(int k, size_t n)
    {
        Stream& out = m_toPort[size_t(k)];
        for (const std::string& piece : protocol::SplitDataForSending(out.next(n), protocol::MaxDataPerMessage("2", k)))
            m_wire += *protocol::EncodeMessage(protocol::TransmitRequest(piece, k));
        out.sent += n;
        Stream& in = m_fromPort[size_t(k)];
        m_ptyPending[size_t(k)] += in.next(n);
        in.sent += n;
    }

    // Writes into one pty as much as it takes now, from an endless supply; returns the bytes.
    size_t flood(int k)
    {
        Stream& in = m_fromPort[size_t(k)];
        const std::string chunk = in.next(16384);
        const ssize_t n = ::write(m_ptys[size_t(k)]->masterFd(), chunk.data(), chunk.size());
        if (n <= 0)
            return 0;
        in.sent += size_t(n);
        return size_t(n);
    }

    // One pass: writes what is queued, waits up to `waitMs` for input and checks what came.
    void pump(int waitMs, bool readSocket = true)
    {
        std::array<pollfd, kPorts + 1> fds {};
        for (int k = 0; k < kPorts; ++k)
            fds[size_t(k)] = {m_ptys[size_t(k)]->masterFd(), POLLIN, 0};
        fds[kPorts] = {m_peer->fd(), short((readSocket ? POLLIN : 0) | (m_wire.empty() ? 0 : POLLOUT)), 0};
        ::poll(fds.data(), fds.size(), waitMs);

        if (!m_wire.empty()) {
            const ssize_t n = ::write(m_peer->fd(), m_wire.data(), m_wire.size());
            if (n > 0)
                m_wire.erase(0, size_t(n));
        }
        for (int k = 0; k < kPorts; ++k) {
            std::string& pending = m_ptyPending[size_t(k)];
            if (!pending.empty()) {
                const ssize_t n = ::write(m_ptys[size_t(k)]->masterFd(), pending.data(), pending.size());
                if (n > 0)
                    pending.erase(0, size_t(n));
            }
            char buffer[65536];
            ssize_t n = 0;
            while ((n = ::read(m_ptys[size_t(k)]->masterFd(), buffer, sizeof buffer)) > 0)
                m_toPort[size_t(k)].check(std::string_view(buffer, size_t(n)));
        }
        if (readSocket) {
            m_peer->readSome(nullptr, [this](int port, std::string_view data) {
                if (port >= 0 && port < kPorts)
                    m_fromPort[size_t(port)].check(data);
            });
        }
    }

    bool allArrived() const
    {
        for (int k = 0; k < kPorts; ++k)
            if (m_toPort[size_t(k)].received < m_toPort[size_t(k)].sent
                || m_fromPort[size_t(k)].received < m_fromPort[size_t(k)].sent)
                return false;
        return m_wire.empty();
    }

    struct Totals {
        size_t toPorts = 0, fromPorts = 0, sentToPorts = 0, sentFromPorts = 0, mismatches = 0;
    };
    Totals totals() const
    {
        Totals t;
        for (int k = 0; k < kPorts; ++k) {
            t.toPorts += m_toPort[size_t(k)].received;
            t.sentToPorts += m_toPort[size_t(k)].sent;
            t.fromPorts += m_fromPort[size_t(k)].received;
            t.sentFromPorts += m_fromPort[size_t(k)].sent;
            t.mismatches += m_toPort[size_t(k)].mismatches + m_fromPort[size_t(k)].mismatches;
        }
        return t;
    }

    double cpuSeconds() const { return benchsupport::cpuSeconds(pid()); }
    std::string log() const { return messagesOf(*m_tarlink); }

private:
    std::array<std::unique_ptr<PtyPair>, kPorts> m_ptys;
    std::unique_ptr<TarlinkProcess> m_tarlink;
    std::unique_ptr<Peer> m_peer;
    std::array<Stream, kPorts> m_toPort;   // peer -> server -> pty
    std::array<Stream, kPorts> m_fromPort; // pty -> server -> peer
    std::array<std::string, kPorts> m_ptyPending;
    std::string m_wire;
};

// Drains until every byte sent has arrived (bounded); false when some never came.
bool drain(Soak& soak, int limitSeconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
    while (!soak.allArrived() && Clock::now() < deadline)
        soak.pump(50);
    return soak.allArrived();
}

int runSoak(int duration, size_t rate)
{
    Soak soak;
    const size_t idle = soak.idleRss(2);
    std::printf("soak: 16 ports, %zu bytes/s per port each way, %d s; idle RSS %.1f MiB\n", rate, duration, mib(idle));
    std::printf("%6s %10s %8s %14s %14s\n", "t [s]", "RSS [MiB]", "CPU [%]", "to ports [B]", "from ports [B]");

    std::vector<size_t> samples;
    size_t peak = idle;
    const auto start = Clock::now();
    auto lastTick = start;
    auto nextSample = start + std::chrono::seconds(1);
    double lastCpu = soak.cpuSeconds();
    const double startCpu = lastCpu;
    while (Clock::now() - start < std::chrono::seconds(duration)) {
        const auto now = Clock::now();
        const size_t n = size_t(double(rate) * seconds(now - lastTick));
        if (n > 0) {
            for (int k = 0; k < kPorts; ++k)
                soak.produce(k, n);
            lastTick = now;
        }
        soak.pump(10);
        if (Clock::now() >= nextSample) {
            const size_t rss = rssKiB(soak.pid());
            const double cpu = soak.cpuSeconds();
            samples.push_back(rss);
            peak = std::max(peak, rss);
            const auto t = soak.totals();
            std::printf("%6.0f %10.1f %8.1f %14zu %14zu\n", seconds(Clock::now() - start), mib(rss),
                        100.0 * (cpu - lastCpu), t.toPorts, t.fromPorts);
            std::fflush(stdout);
            lastCpu = cpu;
            nextSample += std::chrono::seconds(1);
        }
    }
    const double cpuUsed = soak.cpuSeconds() - startCpu;
    const bool complete = drain(soak, 30);
    const auto t = soak.totals();
    double steady = 0;
    const size_t half = samples.size() / 2;
    for (size_t i = half; i < samples.size(); ++i)
        steady += double(samples[i]);
    steady = samples.size() > half ? steady / double(samples.size() - half) : 0;

    std::printf("\nbytes to ports   %zu of %zu\nbytes from ports %zu of %zu\nmismatched bytes %zu\n", t.toPorts,
                t.sentToPorts, t.fromPorts, t.sentFromPorts, t.mismatches);
    std::printf("RSS idle %.1f MiB, steady %.1f MiB (+%.1f), peak %.1f MiB (+%.1f)\n", mib(idle), steady / 1024.0,
                (steady - double(idle)) / 1024.0, mib(peak), mib(peak) - mib(idle));
    std::printf("server CPU %.1f %% of one core on average\n", 100.0 * cpuUsed / double(duration));
    if (!complete || t.mismatches != 0) {
        std::printf("FAILED: %s\n", complete ? "bytes differ" : "bytes missing");
        return 1;
    }
    return 0;
}

int runStalled(int duration)
{
    Soak soak;
    const size_t idle = soak.idleRss(2);
    std::printf("stalled client: 16 ports flooded for %d s while the client reads nothing; idle RSS %.1f MiB\n",
                duration, mib(idle));
    size_t peak = idle;
    size_t written = 0;
    const auto start = Clock::now();
    auto nextSample = start + std::chrono::seconds(1);
    while (Clock::now() - start < std::chrono::seconds(duration)) {
        size_t round = 0;
        for (int k = 0; k < kPorts; ++k)
            round += soak.flood(k);
        written += round;
        soak.pump(round == 0 ? 5 : 0, false);
        if (Clock::now() >= nextSample) {
            const size_t rss = rssKiB(soak.pid());
            peak = std::max(peak, rss);
            std::printf("%4.0f s  RSS %.1f MiB  written into the ptys %zu bytes\n", seconds(Clock::now() - start),
                        mib(rss), written);
            std::fflush(stdout);
            nextSample += std::chrono::seconds(1);
        }
    }
    std::printf("RSS idle %.1f MiB, peak %.1f MiB: growth %.1f MiB\n", mib(idle), mib(peak), mib(peak) - mib(idle));
    std::printf("the client reads again...\n");
    const bool complete = drain(soak, 120);
    const auto t = soak.totals();
    std::printf("bytes from ports %zu of %zu, mismatched %zu\n", t.fromPorts, t.sentFromPorts, t.mismatches);
    return complete && t.mismatches == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the server child is started and watched through Qt
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--stalled")
        return runStalled(args.size() > 1 ? std::atoi(args[1].c_str()) : 60);
    const int duration = args.size() > 0 ? std::atoi(args[0].c_str()) : 300;
    const size_t rate = args.size() > 1 ? size_t(std::atol(args[1].c_str())) : 10000;
    return runSoak(duration, rate);
}
