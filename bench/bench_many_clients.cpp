// Many clients of one server: one `tarlink serve` child with COM1 to COM16 on sixteen
// pseudo-terminals and sixteen raw wire peers over loopback TCP, each holding one COM (its port
// 0); beside it one ser2net process serving sixteen other ptys (raw mode, chardelay off), one
// connection each, driven the same way with plain bytes.
//
// Figures, for each of the two:
//   latency     a byte written at the far end of a pty until the peer has it (pty->peer; for the
//               server decoded from its reply "2"), and a byte sent by the peer (the server: as
//               a transmit request) until it can be read at the far end of the pty (peer->pty);
//               median, p99, max, and the samples over 100 ms, measured
//                 alone          on COM1 while the other fifteen clients are connected and idle,
//                 in turn        on each COM in turn, one byte at a time,
//                 at once        a byte on all sixteen COMs at once (every sample of every COM),
//                 beside busy neighbours
//                                on COM1 while the other fifteen COMs carry bulk traffic both
//                                ways: at 115200 baud (a real line's rate, in 128-byte pieces);
//                                flat out (as fast as the server and the machine go, a peer
//                                pausing a COM whose hold the server reports full, as `tarlink
//                                attach` does); flooding (the same, heeding no pause: ser2net
//                                reports none, so its flat out is a flood already);
//   MiB/s       bulk each way: on all sixteen at once (aggregate, and the slowest, median and
//               fastest client), and as much on COM1 alone;
//   CPU/MiB     CPU seconds the serving process used per MiB carried, alone and sixteen at once,
//               and its CPU while the neighbours were busy;
//   RSS         of the serving process with its sixteen clients.
// Then the scaling ratios: sixteen at once against one alone (latency, aggregate MiB/s, CPU per
// MiB; target 1.2x) and COM1 with busy neighbours against alone (target 1.3x); a ratio above its
// target is shown, not failed.
//
// The two take turns (round by round for latency, transfer by transfer for bulk, block by block
// while neighbours are busy) so both see the same load on the machine. Neighbour traffic comes
// from a second thread, so that the thread taking the samples does nothing else. The at-once
// samples include the benchmark's own handling of sixteen COMs one after the other.
//
// Usage: bench_many_clients [ROUNDS] [REPEATS] [MIB]   (defaults 2000, 3 and 1: latency samples
// per figure, bulk transfers each way of which the median is reported, MiB a client carries each
// way per transfer of the sixteen, COM1 alone carrying sixteen times as much; build it Release
// or RelWithDebInfo)
#include "BenchSupport.h"

#include "protocol/Conversions.h"
#include "protocol/DataPieces.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>

using namespace benchsupport;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;

namespace {

constexpr size_t kComs = 16;
constexpr int kWarmupRounds = 50;
// How long a sample may take before the benchmark gives up: long, so that a COM left waiting
// shows in the figures rather than ending the run.
constexpr int kSampleTimeoutMs = 30000;
// Sampling COM1 beside busy neighbours stops after this long (for each kind of traffic and
// subject) even when it took fewer samples than asked for: the figures say how many it took.
constexpr double kBusyBudgetSeconds = 30;
// 115200 baud, 8N1: ten bit times a byte.
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;
// What a client writing at line rate sends at a time.
constexpr size_t kLinePieceBytes = 128;

struct Latency {
    double median = 0;
    double p99 = 0;
    double max = 0;
    size_t samples = 0;
    std::vector<double> over100ms; // the samples of a COM left waiting, ascending
};

Latency summarise(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    const auto slow = std::upper_bound(samples.begin(), samples.end(), 100000.0);
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)],
            samples.back(), samples.size(), std::vector<double>(slow, samples.end())};
}

double medianOf(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Bulk figures of one direction.
struct Bulk {
    double aggregateMiBs = 0; // median over the transfers
    double slowestMiBs = 0;   // of the clients, over all transfers
    double medianMiBs = 0;
    double fastestMiBs = 0;
    double cpuPerMiB = 0;
};

// What the fifteen neighbours of COM1 do while its latency is sampled.
enum class Traffic {
    Line,    // bulk both ways at 115200 baud, whole pieces of kLinePieceBytes
    FlatOut, // bulk both ways as fast as it goes; a peer pauses sending to a COM whose hold the
             // server reports full (CTS "False"), as `tarlink attach` does
    Flood,   // the same, a peer heeding no pause (a client that keeps sending to a full port)
};
constexpr std::array<Traffic, 3> kTraffics {Traffic::Line, Traffic::FlatOut, Traffic::Flood};

const char* nameOf(Traffic traffic)
{
    switch (traffic) {
    case Traffic::Line:
        return "at 115200 baud";
    case Traffic::FlatOut:
        return "flat out";
    case Traffic::Flood:
        return "flooding";
    }
    return "";
}

// COM1 beside busy neighbours.
struct Busy {
    bool measured = false;
    Latency up, down;
    // What the neighbours carried meanwhile, MiB/s each way.
    double neighboursUpMiBs = 0, neighboursDownMiBs = 0;
    // The serving process's CPU meanwhile, percent of one core.
    double cpuPercent = 0;
};

struct Figures {
    Latency aloneUp, aloneDown, turnUp, turnDown, onceUp, onceDown;
    // At once: the medians of the COMs, slowest and fastest (a COM always served last shows here).
    double onceSlowestComUs = 0, onceFastestComUs = 0;
    std::array<Busy, kTraffics.size()> busy;
    Busy& busyWith(Traffic traffic) { return busy[size_t(traffic)]; }
    const Busy& busyWith(Traffic traffic) const { return busy[size_t(traffic)]; }
    Bulk aloneBulkUp, aloneBulkDown, manyBulkUp, manyBulkDown;
    long rssKiB = 0;
};

// One COM of a subject: its pty and the peer that holds it.
struct Com {
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<Peer> peer;
};

// What a peer sends so that some data reaches its COM, and the offsets where its pieces end: a
// peer sends whole pieces (for the server, whole transmit requests) before it pauses or stops.
struct PeerStream {
    std::string bytes;
    std::vector<size_t> ends;

    // The first piece end at or after `offset` (no ends: any offset is one).
    size_t boundaryFrom(size_t offset) const
    {
        if (offset == 0 || ends.empty())
            return offset;
        return *std::lower_bound(ends.begin(), ends.end(), offset);
    }
};

// One of those measured: the serving process, its sixteen COMs and their peers.
struct Subject {
    std::string name;
    bool wire = false;
    std::unique_ptr<TarlinkProcess> tarlink;
    std::unique_ptr<Ser2net> ser2net;
    std::array<Com, kComs> coms;
    // The peers' bulk data as sent flat out and as sent at line rate (the same for every COM:
    // each client sends on its port 0), and COM1's bulk data when it is alone.
    PeerStream bulkStream;
    PeerStream lineStream;
    PeerStream aloneStream;
    Figures figures;
    std::string phase; // what is being measured, for the message of a benchmark that gives up

    // "tarlink serve (phase)", for messages.
    std::string what() const { return name + " (" + phase + ")"; }
    qint64 pid() const { return tarlink ? tarlink->process().processId() : ser2net->pid(); }
    std::string messages() { return tarlink ? messagesOf(*tarlink) : ser2net->messages(); }
    int ptyFd(size_t k) const { return coms[k].pty->masterFd(); }
    Peer& peer(size_t k) { return *coms[k].peer; }
};

long rssKiB(qint64 pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// The bytes a peer sends so that `data` reaches its COM, in pieces of at most `pieceBytes` of
// data: as they are for ser2net, as transmit requests on port 0 for the server (at most the
// longest a message carries).
PeerStream peerStream(const std::string& data, const Subject& s, size_t pieceBytes = SIZE_MAX)
{
    PeerStream stream;
    if (!s.wire) {
        stream.bytes = data;
        if (pieceBytes == SIZE_MAX)
            return stream; // it may pause or stop at any byte
        for (size_t end = 0; end < data.size();) {
            end += std::min(pieceBytes, data.size() - end);
            stream.ends.push_back(end);
        }
        return stream;
    }
    pieceBytes = std::min(pieceBytes, protocol::MaxDataPerMessage("2", 0));
    for (const std::string& piece : protocol::SplitDataForSending(data, pieceBytes)) {
        stream.bytes += *protocol::EncodeMessage(protocol::TransmitRequest(piece, 0));
        stream.ends.push_back(stream.bytes.size());
    }
    return stream;
}

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Reads whatever is waiting at the far end of a pty; returns the byte count.
size_t drainPty(int fd)
{
    char buffer[65536];
    size_t got = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        got += size_t(n);
    return got;
}

// One byte written at the far end of COM k's pty until its peer has it; microseconds.
double ptyToPeerLatency(Subject& s, size_t k, char byte)
{
    const auto start = Clock::now();
    if (::write(s.ptyFd(k), &byte, 1) != 1)
        die("cannot write to the pty");
    while (true) {
        pollfd p {s.peer(k).fd(), POLLIN, 0};
        if (::poll(&p, 1, kSampleTimeoutMs) <= 0)
            die(s.what() + ": no answer on COM" + std::to_string(k + 1) + " for a byte written on its pty\n" + s.messages());
        if (s.peer(k).readSome() > 0)
            return microsecondsSince(start);
    }
}

// One byte sent by COM k's peer until it can be read at the far end of the pty; microseconds.
double peerToPtyLatency(Subject& s, size_t k, char byte)
{
    const std::string stream = peerStream(std::string(1, byte), s).bytes;
    const auto start = Clock::now();
    s.peer(k).sendAll(stream);
    while (true) {
        pollfd p {s.ptyFd(k), POLLIN, 0};
        if (::poll(&p, 1, kSampleTimeoutMs) <= 0)
            die(s.what() + ": no byte arrived at COM" + std::to_string(k + 1) + "'s pty\n" + s.messages());
        if (drainPty(s.ptyFd(k)) > 0)
            return microsecondsSince(start);
    }
}

// A byte written at the far ends of all the ptys at once (starting with COM first+1, so that
// none is always written first), until every peer has its own; the microseconds of each COM
// go to perCom when keep.
void ptyToPeerAtOnce(Subject& s, size_t first, char byte, std::vector<std::vector<double>>& perCom, bool keep)
{
    std::array<Clock::time_point, kComs> start;
    for (size_t t = 0; t < kComs; ++t) {
        const size_t k = (first + t) % kComs;
        start[k] = Clock::now();
        if (::write(s.ptyFd(k), &byte, 1) != 1)
            die("cannot write to the pty");
    }
    std::array<bool, kComs> arrived {};
    size_t waiting = kComs;
    while (waiting > 0) {
        std::vector<pollfd> p;
        std::vector<size_t> which;
        for (size_t k = 0; k < kComs; ++k) {
            if (!arrived[k]) {
                p.push_back({s.peer(k).fd(), POLLIN, 0});
                which.push_back(k);
            }
        }
        if (::poll(p.data(), p.size(), kSampleTimeoutMs) <= 0)
            die(s.what() + ": " + std::to_string(waiting) + " COMs gave no answer for a byte written on their ptys\n" + s.messages());
        for (size_t i = 0; i < p.size(); ++i) {
            const size_t k = which[i];
            if ((p[i].revents & POLLIN) && s.peer(k).readSome() > 0) {
                if (keep)
                    perCom[k].push_back(microsecondsSince(start[k]));
                arrived[k] = true;
                --waiting;
            }
        }
    }
}

// A byte sent by all the peers at once until each can be read at the far end of its pty.
void peerToPtyAtOnce(Subject& s, size_t first, char byte, std::vector<std::vector<double>>& perCom, bool keep)
{
    const std::string stream = peerStream(std::string(1, byte), s).bytes;
    std::array<Clock::time_point, kComs> start;
    for (size_t t = 0; t < kComs; ++t) {
        const size_t k = (first + t) % kComs;
        start[k] = Clock::now();
        s.peer(k).sendAll(stream);
    }
    std::array<bool, kComs> arrived {};
    size_t waiting = kComs;
    while (waiting > 0) {
        std::vector<pollfd> p;
        std::vector<size_t> which;
        for (size_t k = 0; k < kComs; ++k) {
            if (!arrived[k]) {
                p.push_back({s.ptyFd(k), POLLIN, 0});
                which.push_back(k);
            }
        }
        if (::poll(p.data(), p.size(), kSampleTimeoutMs) <= 0)
            die(s.what() + ": no byte arrived at " + std::to_string(waiting) + " ptys\n" + s.messages());
        for (size_t i = 0; i < p.size(); ++i) {
            const size_t k = which[i];
            if ((p[i].revents & POLLIN) && drainPty(s.ptyFd(k)) > 0) {
                if (keep)
                    perCom[k].push_back(microsecondsSince(start[k]));
                arrived[k] = true;
                --waiting;
            }
        }
    }
}

// Reads the ptys and peers of `coms` until nothing has come for 200 ms (bounded): what a
// transfer left in flight does not reach the next measurement.
void settle(Subject& s, const std::vector<size_t>& coms)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        std::vector<pollfd> p;
        for (size_t k : coms) {
            p.push_back({s.ptyFd(k), POLLIN, 0});
            p.push_back({s.peer(k).fd(), POLLIN, 0});
        }
        if (::poll(p.data(), p.size(), 200) == 0)
            return;
        for (size_t k : coms) {
            drainPty(s.ptyFd(k));
            s.peer(k).readSome();
        }
    }
    die(s.what() + ": traffic did not stop");
}

struct Transfer {
    double aggregateMiBs = 0;
    std::vector<double> perClientMiBs;
    double cpuSeconds = 0;
};

// One transfer on each of n COMs at once: `stream` written to writeFd(i) until receiveFd(i) gave
// `expected` bytes (read by readSome), in turns so that no COM is always served first.
Transfer transferAll(Subject& s, size_t n, const std::function<int(size_t)>& writeFd,
                     const std::function<int(size_t)>& receiveFd, const std::function<size_t(size_t, int)>& readSome,
                     const std::string& stream, size_t expected, size_t piece, const char* what)
{
    std::vector<size_t> written(n, 0), received(n, 0);
    std::vector<Clock::time_point> finished(n);
    size_t waiting = n;
    std::vector<pollfd> p(2 * n);
    const double cpu0 = cpuSeconds(s.pid());
    const auto start = Clock::now();
    for (size_t turn = 0; waiting > 0; ++turn) {
        for (size_t i = 0; i < n; ++i) {
            p[2 * i] = {receiveFd(i), short(received[i] < expected ? POLLIN : 0), 0};
            p[2 * i + 1] = {writeFd(i), short(written[i] < stream.size() ? POLLOUT : 0), 0};
        }
        if (::poll(p.data(), p.size(), 10000) <= 0)
            die(s.what() + ": " + what + " stalled\n" + s.messages());
        for (size_t t = 0; t < n; ++t) {
            const size_t i = (turn + t) % n;
            if (p[2 * i + 1].revents & POLLOUT) {
                const ssize_t put = ::write(p[2 * i + 1].fd, stream.data() + written[i],
                                            std::min<size_t>(stream.size() - written[i], piece));
                if (put > 0)
                    written[i] += size_t(put);
            }
            if (p[2 * i].revents & POLLIN) {
                received[i] += readSome(i, p[2 * i].fd);
                if (received[i] >= expected) {
                    finished[i] = Clock::now();
                    --waiting;
                }
            }
        }
    }
    Transfer result;
    const double mib = double(expected) / (1024.0 * 1024.0);
    result.cpuSeconds = cpuSeconds(s.pid()) - cpu0;
    const auto last = *std::max_element(finished.begin(), finished.end());
    result.aggregateMiBs = mib * double(n) / seconds(last - start);
    for (const auto& end : finished)
        result.perClientMiBs.push_back(mib / seconds(end - start));
    return result;
}

// `data` written at the far end of each pty of `coms`, all at once, until all of it reached
// the peers.
Transfer transferPtyToPeer(Subject& s, const std::vector<size_t>& coms, const std::string& data)
{
    return transferAll(
        s, coms.size(), [&](size_t i) { return s.ptyFd(coms[i]); }, [&](size_t i) { return s.peer(coms[i]).fd(); },
        [&](size_t i, int) { return s.peer(coms[i]).readSome(); }, data, data.size(), 4096, "pty to peer");
}

// The peers of `coms` send `stream` (carrying dataBytes) all at once until all of it could be
// read at the far ends of their ptys.
Transfer transferPeerToPty(Subject& s, const std::vector<size_t>& coms, const std::string& stream, size_t dataBytes)
{
    return transferAll(
        s, coms.size(), [&](size_t i) { return s.peer(coms[i]).fd(); }, [&](size_t i) { return s.ptyFd(coms[i]); },
        [](size_t, int fd) { return drainPty(fd); }, stream, dataBytes, 65536, "peer to pty");
}

Bulk summariseBulk(const std::vector<Transfer>& transfers, double mibPerTransfer)
{
    Bulk bulk;
    std::vector<double> aggregate, perClient;
    double cpu = 0;
    for (const Transfer& t : transfers) {
        aggregate.push_back(t.aggregateMiBs);
        perClient.insert(perClient.end(), t.perClientMiBs.begin(), t.perClientMiBs.end());
        cpu += t.cpuSeconds;
    }
    if (transfers.empty())
        return bulk;
    bulk.aggregateMiBs = medianOf(aggregate);
    bulk.slowestMiBs = *std::min_element(perClient.begin(), perClient.end());
    bulk.medianMiBs = medianOf(perClient);
    bulk.fastestMiBs = *std::max_element(perClient.begin(), perClient.end());
    bulk.cpuPerMiB = cpu / (mibPerTransfer * double(transfers.size()));
    return bulk;
}

// Bulk traffic both ways on the given COMs, from a thread of its own, until stop(): each pty's
// far end is written with `data` over and over and each peer sends `stream` (carrying `data`)
// over and over, as `traffic` says, while all that arrives is read and counted.
class Neighbours {
public:
    Neighbours(Subject& s, std::vector<size_t> coms, const std::string& data, const PeerStream& stream,
               Traffic traffic)
        : m_s(s), m_coms(std::move(coms)), m_data(data), m_stream(stream),
          m_rate(traffic == Traffic::Line ? kLineBytesPerSecond : 0), m_heedPauses(traffic == Traffic::FlatOut)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Neighbours()
    {
        if (m_thread.joinable())
            stop();
    }

    // Payload bytes carried so far: to the peers, to the ptys.
    size_t upBytes() const { return m_up.load(); }
    size_t downBytes() const { return m_down.load(); }

    // Ends the traffic with every peer's last message sent whole, and waits for the thread.
    void stop()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void run()
    {
        const std::string& stream = m_stream.bytes;
        const double streamPerDataByte = double(stream.size()) / double(m_data.size());
        const size_t n = m_coms.size();
        std::vector<size_t> upWritten(n, 0), downSent(n, 0);
        // As `tarlink attach` does: a line report showing CTS "False" after bytes were sent pauses
        // the port; its next report ends the pause.
        std::vector<char> paused(n, false), sentSinceReport(n, false);
        std::vector<pollfd> p(2 * n);
        const auto start = Clock::now();
        for (size_t turn = 0;; ++turn) {
            const bool stopping = m_stop.load();
            const double allowance = m_rate > 0 ? m_rate * seconds(Clock::now() - start) : 0;
            bool stopped = stopping;
            for (size_t i = 0; i < n; ++i) {
                const size_t offset = downSent[i] % stream.size();
                const bool atBoundary = m_stream.boundaryFrom(offset) == offset;
                const bool up = !stopping && (m_rate == 0 || double(upWritten[i]) < allowance);
                // A piece begun is sent whole; the next one when the rate allows it.
                const bool down = !atBoundary
                    || (!stopping && !paused[i]
                        && (m_rate == 0 || double(downSent[i]) < allowance * streamPerDataByte));
                stopped = stopped && atBoundary;
                p[2 * i] = {m_s.ptyFd(m_coms[i]), short(POLLIN | (up ? POLLOUT : 0)), 0};
                p[2 * i + 1] = {m_s.peer(m_coms[i]).fd(), short(POLLIN | (down ? POLLOUT : 0)), 0};
            }
            if (stopped)
                return;
            ::poll(p.data(), p.size(), m_rate > 0 ? 2 : 50);
            for (size_t t = 0; t < n; ++t) {
                const size_t i = (turn + t) % n;
                if (p[2 * i].revents & POLLOUT) {
                    const size_t offset = upWritten[i] % m_data.size();
                    size_t size = std::min<size_t>(m_data.size() - offset, 4096);
                    if (m_rate > 0)
                        size = std::min(size, size_t(std::max(1.0, allowance - double(upWritten[i]))));
                    const ssize_t put = ::write(p[2 * i].fd, m_data.data() + offset, size);
                    if (put > 0)
                        upWritten[i] += size_t(put);
                }
                if (p[2 * i].revents & POLLIN)
                    m_down += drainPty(p[2 * i].fd);
                if (p[2 * i + 1].revents & POLLOUT) {
                    const size_t offset = downSent[i] % stream.size();
                    size_t size = std::min<size_t>(stream.size() - offset, 65536);
                    if (m_rate > 0 || m_stop.load()) // the rest of this piece, or the next one
                        size = std::min(size, m_stream.boundaryFrom(offset + 1) - offset);
                    const ssize_t put = ::write(p[2 * i + 1].fd, stream.data() + offset, size);
                    if (put > 0) {
                        downSent[i] += size_t(put);
                        sentSinceReport[i] = true;
                    }
                }
                if (p[2 * i + 1].revents & POLLIN) {
                    Peer& peer = m_s.peer(m_coms[i]);
                    m_up += peer.readSome();
                    for (const protocol::Message& reply : peer.takeReplies()) {
                        if (!m_heedPauses || reply.size() != 6 || reply[0] != "3")
                            continue;
                        if (paused[i])
                            paused[i] = false;
                        else if (sentSinceReport[i] && protocol::TextToFlag(reply[2]) == false)
                            paused[i] = true;
                        sentSinceReport[i] = false;
                    }
                }
            }
        }
    }

    Subject& m_s;
    std::vector<size_t> m_coms;
    const std::string& m_data;
    const PeerStream& m_stream;
    double m_rate; // bytes a second each way and COM; 0: as fast as they go
    bool m_heedPauses;
    std::atomic<bool> m_stop {false};
    std::atomic<size_t> m_up {0};
    std::atomic<size_t> m_down {0};
    std::thread m_thread;
};

std::unique_ptr<Subject> startServer()
{
    auto s = std::make_unique<Subject>();
    s->name = "tarlink serve";
    s->phase = "start";
    s->wire = true;
    QMap<int, QString> devices;
    for (size_t k = 0; k < kComs; ++k) {
        s->coms[k].pty = openPty();
        devices.insert(int(k + 1), s->coms[k].pty->slavePath());
    }
    s->tarlink = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, devices));
    const quint16 port = s->tarlink->listeningPort();
    if (port == 0)
        die("tarlink serve did not start listening:\n" + messagesOf(*s->tarlink));
    for (size_t k = 0; k < kComs; ++k) {
        const int fd = connectLoopback(port);
        if (fd < 0)
            die("cannot connect to tarlink serve");
        s->coms[k].peer = std::make_unique<Peer>(fd, PeerSpeech::Wire);
        Peer& peer = *s->coms[k].peer;
        // Port 0 of this client is COM k+1; it opens nothing else.
        std::array<protocol::PortSerialFields, protocol::kPortCount> ports;
        ports.fill({"115200,N,8,1", "0", std::to_string(k + 1)});
        peer.send(protocol::SerialSetupRequest(ports));
        peer.send(protocol::OpenRequest(0));
        peer.send(protocol::RxRequest(true, 0));
        peer.send(protocol::PortListRequest());
        if (!peer.waitForReply("4"))
            die("tarlink serve did not answer client " + std::to_string(k + 1) + ":\n" + messagesOf(*s->tarlink));
        if (!waitUntilBytesPass(s->ptyFd(k), fd, [&] { return peer.readSome(); }))
            die("tarlink serve passes no bytes from COM" + std::to_string(k + 1) + ":\n" + messagesOf(*s->tarlink));
    }
    return s;
}

std::unique_ptr<Subject> startSer2net()
{
    auto s = std::make_unique<Subject>();
    s->name = "ser2net";
    s->phase = "start";
    std::vector<std::string> devices;
    for (size_t k = 0; k < kComs; ++k) {
        s->coms[k].pty = openPty();
        devices.push_back(s->coms[k].pty->slavePath().toStdString());
    }
    s->ser2net = std::make_unique<Ser2net>("tcp", devices);
    for (size_t k = 0; k < kComs; ++k) {
        const int fd = connectLoopback(s->ser2net->ports()[k]);
        if (fd < 0)
            die("cannot connect to ser2net:\n" + s->ser2net->messages());
        s->coms[k].peer = std::make_unique<Peer>(fd, PeerSpeech::Plain);
        Peer& peer = *s->coms[k].peer;
        if (!waitUntilBytesPass(s->ptyFd(k), fd, [&] { return peer.readSome(); }))
            die("ser2net passes no bytes from its device " + std::to_string(k + 1) + ":\n" + s->ser2net->messages());
    }
    return s;
}

std::vector<size_t> allComs()
{
    std::vector<size_t> coms(kComs);
    for (size_t k = 0; k < kComs; ++k)
        coms[k] = k;
    return coms;
}

// Latency alone, in turn and at once: the subjects take turns round by round, each round
// starting with another.
void measureLatency(const std::vector<Subject*>& subjects, int rounds)
{
    const size_t n = subjects.size();
    std::vector<std::vector<double>> aloneUp(n), aloneDown(n), turnUp(n), turnDown(n);
    std::vector<std::vector<std::vector<double>>> onceUp(n, std::vector<std::vector<double>>(kComs)),
        onceDown(n, std::vector<std::vector<double>>(kComs));
    for (int i = 0; i < rounds + kWarmupRounds; ++i) {
        const bool keep = i >= kWarmupRounds;
        for (Subject* s : subjects)
            s->phase = "latency alone, in turn and at once, round " + std::to_string(i + 1);
        const char up = char('a' + i % 26);
        const char down = char('A' + i % 26);
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t at = (size_t(i) + turn) % n;
            const double us = ptyToPeerLatency(*subjects[at], 0, up);
            if (keep)
                aloneUp[at].push_back(us);
        }
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t at = (size_t(i) + 1 + turn) % n;
            const double us = peerToPtyLatency(*subjects[at], 0, down);
            if (keep)
                aloneDown[at].push_back(us);
        }
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t at = (size_t(i) + turn) % n;
            const double us = ptyToPeerLatency(*subjects[at], size_t(i) % kComs, up);
            if (keep)
                turnUp[at].push_back(us);
        }
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t at = (size_t(i) + 1 + turn) % n;
            const double us = peerToPtyLatency(*subjects[at], size_t(i + 7) % kComs, down);
            if (keep)
                turnDown[at].push_back(us);
        }
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t at = (size_t(i) + turn) % n;
            ptyToPeerAtOnce(*subjects[at], size_t(i) % kComs, up, onceUp[at], keep);
        }
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t at = (size_t(i) + 1 + turn) % n;
            peerToPtyAtOnce(*subjects[at], size_t(i + 7) % kComs, down, onceDown[at], keep);
        }
    }
    for (size_t at = 0; at < n; ++at) {
        Figures& f = subjects[at]->figures;
        f.aloneUp = summarise(aloneUp[at]);
        f.aloneDown = summarise(aloneDown[at]);
        f.turnUp = summarise(turnUp[at]);
        f.turnDown = summarise(turnDown[at]);
        std::vector<double> allUp, allDown, comMedians;
        for (size_t k = 0; k < kComs; ++k) {
            allUp.insert(allUp.end(), onceUp[at][k].begin(), onceUp[at][k].end());
            allDown.insert(allDown.end(), onceDown[at][k].begin(), onceDown[at][k].end());
            comMedians.push_back(medianOf(onceUp[at][k]));
            comMedians.push_back(medianOf(onceDown[at][k]));
        }
        f.onceUp = summarise(allUp);
        f.onceDown = summarise(allDown);
        // Of both directions: whether some COM is always served last.
        f.onceSlowestComUs = *std::max_element(comMedians.begin(), comMedians.end());
        f.onceFastestComUs = *std::min_element(comMedians.begin(), comMedians.end());
    }
}

// COM1's latency while COM2 to COM16 carry bulk traffic both ways as `traffic` says. The
// subjects take turns block by block; the traffic starts anew for each block and runs for 200 ms
// before the samples are taken.
void measureWithBusyNeighbours(const std::vector<Subject*>& subjects, int rounds, const std::string& data,
                               Traffic traffic)
{
    const size_t n = subjects.size();
    constexpr int kBlock = 250;
    const int blocks = std::max(1, (rounds + kBlock - 1) / kBlock);
    const auto blockBudget = std::chrono::duration<double>(kBusyBudgetSeconds / blocks);
    std::vector<std::vector<double>> up(n), down(n);
    std::vector<double> upBytes(n, 0), downBytes(n, 0), busySeconds(n, 0), cpu(n, 0);
    std::vector<size_t> neighbours;
    for (size_t k = 1; k < kComs; ++k)
        neighbours.push_back(k);
    for (int b = 0; b < blocks; ++b) {
        const int samples = std::min(kBlock, rounds - b * kBlock);
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t at = (size_t(b) + turn) % n;
            Subject& s = *subjects[at];
            s.phase = std::string("COM1 beside neighbours ") + nameOf(traffic);
            Neighbours busy(s, neighbours, data, traffic == Traffic::Line ? s.lineStream : s.bulkStream, traffic);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const size_t up0 = busy.upBytes(), down0 = busy.downBytes();
            const double cpu0 = cpuSeconds(s.pid());
            const auto start = Clock::now();
            for (int i = 0; i < samples + 10 && Clock::now() - start < blockBudget; ++i) {
                // The first few after a start are not kept.
                const double u = ptyToPeerLatency(s, 0, char('a' + i % 26));
                const double d = peerToPtyLatency(s, 0, char('A' + i % 26));
                if (i >= 10) {
                    up[at].push_back(u);
                    down[at].push_back(d);
                }
            }
            busySeconds[at] += seconds(Clock::now() - start);
            cpu[at] += cpuSeconds(s.pid()) - cpu0;
            upBytes[at] += double(busy.upBytes() - up0);
            downBytes[at] += double(busy.downBytes() - down0);
            busy.stop();
            settle(s, allComs());
            QCoreApplication::processEvents(); // the server's log read on
        }
    }
    for (size_t at = 0; at < n; ++at) {
        Busy& b = subjects[at]->figures.busyWith(traffic);
        b.measured = true;
        b.up = summarise(up[at]);
        b.down = summarise(down[at]);
        b.neighboursUpMiBs = upBytes[at] / (1024.0 * 1024.0) / busySeconds[at];
        b.neighboursDownMiBs = downBytes[at] / (1024.0 * 1024.0) / busySeconds[at];
        b.cpuPercent = 100.0 * cpu[at] / busySeconds[at];
    }
}

// Bulk each way on all sixteen COMs at once (`data` each) and on COM1 alone (`aloneData`, as
// much as the sixteen together); the subjects take turns transfer by transfer.
void measureBulk(const std::vector<Subject*>& subjects, int repeats, const std::string& data,
                 const std::string& aloneData)
{
    const size_t n = subjects.size();
    const std::vector<size_t> alone {0};
    const std::vector<size_t> all = allComs();
    std::vector<std::vector<Transfer>> aloneUp(n), aloneDown(n), manyUp(n), manyDown(n);
    for (int r = 0; r < repeats; ++r) {
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t at = (size_t(r) + turn) % n;
            Subject& s = *subjects[at];
            s.phase = "bulk";
            aloneUp[at].push_back(transferPtyToPeer(s, alone, aloneData));
            settle(s, all);
            aloneDown[at].push_back(transferPeerToPty(s, alone, s.aloneStream.bytes, aloneData.size()));
            settle(s, all);
            manyUp[at].push_back(transferPtyToPeer(s, all, data));
            settle(s, all);
            manyDown[at].push_back(transferPeerToPty(s, all, s.bulkStream.bytes, data.size()));
            settle(s, all);
            QCoreApplication::processEvents();
        }
    }
    const double mib = double(data.size()) / (1024.0 * 1024.0);
    for (size_t at = 0; at < n; ++at) {
        Figures& f = subjects[at]->figures;
        f.aloneBulkUp = summariseBulk(aloneUp[at], double(aloneData.size()) / (1024.0 * 1024.0));
        f.aloneBulkDown = summariseBulk(aloneDown[at], double(aloneData.size()) / (1024.0 * 1024.0));
        f.manyBulkUp = summariseBulk(manyUp[at], mib * kComs);
        f.manyBulkDown = summariseBulk(manyDown[at], mib * kComs);
    }
}

std::string bulkData(size_t bytes)
{
    std::string data(bytes, '\0');
    std::mt19937 random(48);
    for (char& c : data)
        c = char(random() & 0xFF);
    return data;
}

// A row of figures: one column each subject.
void row(const char* label, const std::vector<Subject*>& subjects, const std::function<std::string(const Figures&)>& cell)
{
    std::printf("  %-44s", label);
    for (Subject* s : subjects)
        std::printf(" %28s", cell(s->figures).c_str());
    std::printf("\n");
}

std::string format(const char* pattern, double a, double b = 0, double c = 0)
{
    char text[96];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string latencyCell(const Latency& l)
{
    return format("%8.1f %8.1f %9.1f", l.median, l.p99, l.max);
}

// "1.07x (target 1.2x)": how many times worse `worse` is than `base` (lower is better).
std::string ratioCell(double worse, double base, double target)
{
    const double ratio = base > 0 ? worse / base : 0;
    return format("%.2fx", ratio) + (ratio <= target ? "" : " over") + format(" (target %.1fx)", target);
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
    const int repeats = argc > 2 ? std::max(0, std::atoi(argv[2])) : 3;
    const size_t mib = argc > 3 ? size_t(std::max(1, std::atoi(argv[3]))) : 1;
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv); // the children are started and watched through Qt
    const std::string data = bulkData(mib * 1024 * 1024);
    const std::string aloneData = bulkData(kComs * mib * 1024 * 1024);

    std::unique_ptr<Subject> server = startServer();
    std::unique_ptr<Subject> ser2net;
    if (Ser2net::binary().isEmpty())
        std::printf("ser2net not found: skipped (apt-get install -y ser2net)\n");
    else
        ser2net = startSer2net();
    std::vector<Subject*> subjects {server.get()};
    if (ser2net)
        subjects.push_back(ser2net.get());
    for (Subject* s : subjects) {
        s->bulkStream = peerStream(data, *s);
        s->lineStream = peerStream(data, *s, kLinePieceBytes);
        s->aloneStream = peerStream(aloneData, *s);
        settle(*s, allComs());
    }
    QCoreApplication::processEvents();

    const auto began = Clock::now();
    measureLatency(subjects, rounds);
    measureWithBusyNeighbours(subjects, rounds, data, Traffic::Line);
    measureWithBusyNeighbours(subjects, rounds, data, Traffic::FlatOut);
    // ser2net tells of no full port: its clients flat out are a flood already.
    measureWithBusyNeighbours({server.get()}, rounds, data, Traffic::Flood);
    if (repeats > 0)
        measureBulk(subjects, repeats, data, aloneData);
    for (Subject* s : subjects)
        s->figures.rssKiB = rssKiB(s->pid());

    std::printf("%zu COMs, one client each, on one serving process; latency: %d samples each way and figure "
                "(at once: each of the %zu COMs; beside busy neighbours: at most %.0f s); bulk: %zu MiB a client "
                "each way (alone: %zu MiB), median of %d; %.0f s\n",
                kComs, rounds, kComs, kBusyBudgetSeconds, mib, kComs * mib, repeats, seconds(Clock::now() - began));
    std::printf("  %-44s", "");
    for (Subject* s : subjects)
        std::printf(" %28s", s->name.c_str());
    std::printf("\n");
    const auto busyRow = [&](const std::string& label, Traffic traffic,
                             const std::function<std::string(const Busy&)>& cell) {
        row(label.c_str(), subjects, [&](const Figures& f) {
            const Busy& b = f.busyWith(traffic);
            return b.measured ? cell(b) : std::string("-");
        });
    };
    const std::pair<const char*, bool> directions[] = {{"pty->peer", true}, {"peer->pty", false}};
    for (const auto& [direction, isUp] : directions) {
        std::printf("%s latency us, median p99 max\n", direction);
        const bool u = isUp;
        row("COM1 alone (15 clients idle)", subjects, [u](const Figures& f) { return latencyCell(u ? f.aloneUp : f.aloneDown); });
        row("16 clients in turn", subjects, [u](const Figures& f) { return latencyCell(u ? f.turnUp : f.turnDown); });
        row("16 clients at once", subjects, [u](const Figures& f) { return latencyCell(u ? f.onceUp : f.onceDown); });
        for (Traffic traffic : kTraffics)
            busyRow(std::string("COM1, 15 neighbours ") + nameOf(traffic), traffic,
                    [u](const Busy& b) { return latencyCell(u ? b.up : b.down); });
    }
    std::printf("samples over 100 ms, pty->peer and peer->pty, of each figure's\n");
    const auto slowCell = [](const Latency& up, const Latency& down) {
        return format("%4.0f %4.0f of %.0f", double(up.over100ms.size()), double(down.over100ms.size()),
                      double(up.samples));
    };
    row("COM1 alone", subjects, [&](const Figures& f) { return slowCell(f.aloneUp, f.aloneDown); });
    row("16 clients in turn", subjects, [&](const Figures& f) { return slowCell(f.turnUp, f.turnDown); });
    row("16 clients at once", subjects, [&](const Figures& f) { return slowCell(f.onceUp, f.onceDown); });
    for (Traffic traffic : kTraffics)
        busyRow(std::string("COM1, neighbours ") + nameOf(traffic), traffic,
                [&](const Busy& b) { return slowCell(b.up, b.down); });
    // The waits themselves, for the figures that had any.
    for (Subject* s : subjects) {
        const Figures& f = s->figures;
        std::vector<std::pair<std::string, const Latency*>> figures {
            {"COM1 alone", &f.aloneUp}, {"COM1 alone", &f.aloneDown}, {"in turn", &f.turnUp},
            {"in turn", &f.turnDown}, {"at once", &f.onceUp}, {"at once", &f.onceDown}};
        for (Traffic traffic : kTraffics) {
            figures.emplace_back(std::string("COM1, neighbours ") + nameOf(traffic), &f.busyWith(traffic).up);
            figures.emplace_back(std::string("COM1, neighbours ") + nameOf(traffic), &f.busyWith(traffic).down);
        }
        for (size_t i = 0; i < figures.size(); ++i) {
            const std::vector<double>& waits = figures[i].second->over100ms;
            if (waits.empty())
                continue;
            std::printf("    %s, %s, %s, ms:", s->name.c_str(), figures[i].first.c_str(), i % 2 == 0 ? "pty->peer" : "peer->pty");
            for (double us : waits)
                std::printf(" %.0f", us / 1000.0);
            std::printf("\n");
        }
    }
    std::printf("at once, median of the slowest and the fastest COM (us)\n");
    row("slowest / fastest", subjects, [](const Figures& f) { return format("%9.1f %9.1f", f.onceSlowestComUs, f.onceFastestComUs); });
    std::printf("beside busy neighbours: MiB/s the 15 carried pty->peer and peer->pty; CPU of the serving process\n");
    for (Traffic traffic : kTraffics)
        busyRow(std::string("neighbours ") + nameOf(traffic), traffic, [](const Busy& b) {
            return format("%7.3f %7.3f %6.1f%%", b.neighboursUpMiBs, b.neighboursDownMiBs, b.cpuPercent);
        });
    if (repeats > 0) {
        for (const auto& [direction, isUp] : directions) {
            const bool u = isUp;
            std::printf("%s bulk\n", direction);
            row("MiB/s, COM1 alone", subjects, [u](const Figures& f) { return format("%9.1f", (u ? f.aloneBulkUp : f.aloneBulkDown).aggregateMiBs); });
            row("MiB/s, 16 at once, aggregate", subjects, [u](const Figures& f) { return format("%9.1f", (u ? f.manyBulkUp : f.manyBulkDown).aggregateMiBs); });
            row("MiB/s a client, slowest median fastest", subjects, [u](const Figures& f) {
                const Bulk& b = u ? f.manyBulkUp : f.manyBulkDown;
                return format("%8.2f %8.2f %8.2f", b.slowestMiBs, b.medianMiBs, b.fastestMiBs);
            });
            row("CPU s per MiB, COM1 alone", subjects, [u](const Figures& f) { return format("%9.4f", (u ? f.aloneBulkUp : f.aloneBulkDown).cpuPerMiB); });
            row("CPU s per MiB, 16 at once", subjects, [u](const Figures& f) { return format("%9.4f", (u ? f.manyBulkUp : f.manyBulkDown).cpuPerMiB); });
        }
    }
    row("RSS KiB with 16 clients", subjects, [](const Figures& f) { return format("%9.0f", double(f.rssKiB)); });

    std::printf("scaling, each against COM1 alone (lower is better; \"over\": above its target)\n");
    for (const auto& [direction, isUp] : directions) {
        const bool u = isUp;
        const std::string d = direction;
        const auto alone = [u](const Figures& f) { return u ? f.aloneUp : f.aloneDown; };
        row((d + " latency median, 16 at once").c_str(), subjects, [&](const Figures& f) {
            return ratioCell((u ? f.onceUp : f.onceDown).median, alone(f).median, 1.2);
        });
        row((d + " latency p99, 16 at once").c_str(), subjects, [&](const Figures& f) {
            return ratioCell((u ? f.onceUp : f.onceDown).p99, alone(f).p99, 1.2);
        });
        row((d + " latency median, in turn").c_str(), subjects, [&](const Figures& f) {
            return ratioCell((u ? f.turnUp : f.turnDown).median, alone(f).median, 1.2);
        });
        for (Traffic traffic : kTraffics) {
            row((d + " median, neighbours " + nameOf(traffic)).c_str(), subjects, [&](const Figures& f) {
                const Busy& b = f.busyWith(traffic);
                return b.measured ? ratioCell((u ? b.up : b.down).median, alone(f).median, 1.3) : std::string("-");
            });
            row((d + " p99, neighbours " + nameOf(traffic)).c_str(), subjects, [&](const Figures& f) {
                const Busy& b = f.busyWith(traffic);
                return b.measured ? ratioCell((u ? b.up : b.down).p99, alone(f).p99, 1.3) : std::string("-");
            });
        }
        if (repeats > 0) {
            // Throughput: COM1 alone over the aggregate of sixteen (1.0x: sixteen carry as much).
            row((d + " MiB/s, alone / 16 aggregate").c_str(), subjects, [u](const Figures& f) {
                return ratioCell((u ? f.aloneBulkUp : f.aloneBulkDown).aggregateMiBs,
                                 (u ? f.manyBulkUp : f.manyBulkDown).aggregateMiBs, 1.2);
            });
            row((d + " CPU per MiB, 16 at once").c_str(), subjects, [u](const Figures& f) {
                return ratioCell((u ? f.manyBulkUp : f.manyBulkDown).cpuPerMiB,
                                 (u ? f.aloneBulkUp : f.aloneBulkDown).cpuPerMiB, 1.2);
            });
        }
    }
    if (ser2net) {
        const Figures& t = server->figures;
        const Figures& o = ser2net->figures;
        const Busy& tLine = t.busyWith(Traffic::Line);
        const Busy& oLine = o.busyWith(Traffic::Line);
        const Busy& tFlat = t.busyWith(Traffic::FlatOut);
        const Busy& oFlat = o.busyWith(Traffic::FlatOut);
        std::printf("tarlink serve / ser2net, pty->peer and peer->pty (latency, CPU: lower is better; MiB/s: "
                    "higher is better)\n");
        std::printf("  latency median: alone %.2f %.2f, 16 at once %.2f %.2f, neighbours at 115200 baud %.2f %.2f, "
                    "flat out %.2f %.2f\n",
                    t.aloneUp.median / o.aloneUp.median, t.aloneDown.median / o.aloneDown.median,
                    t.onceUp.median / o.onceUp.median, t.onceDown.median / o.onceDown.median,
                    tLine.up.median / oLine.up.median, tLine.down.median / oLine.down.median,
                    tFlat.up.median / oFlat.up.median, tFlat.down.median / oFlat.down.median);
        std::printf("  latency p99: alone %.2f %.2f, 16 at once %.2f %.2f, neighbours at 115200 baud %.2f %.2f, "
                    "flat out %.2f %.2f\n",
                    t.aloneUp.p99 / o.aloneUp.p99, t.aloneDown.p99 / o.aloneDown.p99,
                    t.onceUp.p99 / o.onceUp.p99, t.onceDown.p99 / o.onceDown.p99,
                    tLine.up.p99 / oLine.up.p99, tLine.down.p99 / oLine.down.p99,
                    tFlat.up.p99 / oFlat.up.p99, tFlat.down.p99 / oFlat.down.p99);
        if (repeats > 0)
            std::printf("  MiB/s: alone %.2f %.2f, 16 aggregate %.2f %.2f; CPU per MiB: alone %.2f %.2f, "
                        "16 at once %.2f %.2f\n",
                        t.aloneBulkUp.aggregateMiBs / o.aloneBulkUp.aggregateMiBs,
                        t.aloneBulkDown.aggregateMiBs / o.aloneBulkDown.aggregateMiBs,
                        t.manyBulkUp.aggregateMiBs / o.manyBulkUp.aggregateMiBs,
                        t.manyBulkDown.aggregateMiBs / o.manyBulkDown.aggregateMiBs,
                        t.aloneBulkUp.cpuPerMiB / o.aloneBulkUp.cpuPerMiB, t.aloneBulkDown.cpuPerMiB / o.aloneBulkDown.cpuPerMiB,
                        t.manyBulkUp.cpuPerMiB / o.manyBulkUp.cpuPerMiB, t.manyBulkDown.cpuPerMiB / o.manyBulkDown.cpuPerMiB);
    }
    return 0;
}
