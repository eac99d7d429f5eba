// The RFC 2217 face under load: "tarlink serve --rfc2217" and, beside it in the same run,
// ser2net in its RFC 2217 mode (telnet(rfc2217) accepter, chardelay off), each serving a
// pseudo-terminal to a Telnet client written here (BINARY both ways, COM-PORT-OPTION agreed,
// IAC doubled and undone).
//
// Figures, for each of the two:
//   dev->client latency  a byte written at the far end of the pty until the client has it;
//   client->dev latency  a byte sent by the client until it can be read at the pty;
//                        median and p99 of ROUNDS each;
//   dev->client, client->dev  4 MiB of every byte value (0xFF included, so escaping costs what
//                        it costs) until all of it arrived, median of 5 transfers, MiB/s.
// The two take turns (byte by byte, transfer by transfer) so both see the same load; each round
// starts with the other one, and a subject's two directions are measured in separate turns.
//
// Usage: bench_rfc2217 [ROUNDS]   (default 1000; build it Release)
#include "BenchSupport.h"

#include "telnet/ComPortOption.h"
#include "telnet/TelnetCodes.h"
#include "telnet/TelnetEncoding.h"
#include "telnet/TelnetNegotiator.h"
#include "telnet/TelnetParser.h"

#include <algorithm>
#include <memory>

#include <QCoreApplication>

using namespace benchsupport;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
namespace telnet = corvanet::telnet;

namespace {

constexpr size_t kBulkBytes = 4 * 1024 * 1024;
constexpr int kRepeats = 5;

// The client end of a Telnet COM-PORT-OPTION connection.
class TelnetPeer {
public:
    explicit TelnetPeer(int fd)
        : m_fd(fd)
        , m_negotiator({telnet::BinaryTransmission, telnet::SuppressGoAhead, telnet::ComPortOption},
                       {telnet::BinaryTransmission, telnet::SuppressGoAhead})
    {
        sendRaw(m_negotiator.start());
    }
    ~TelnetPeer() { ::close(m_fd); }
    int fd() const { return m_fd; }

    // Reads what the socket holds, answers negotiations; returns the data bytes it carried.
    size_t readSome()
    {
        char buffer[65536];
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_events.clear();
            m_parser.feed(std::string_view(buffer, size_t(n)), m_events);
            for (const telnet::Event& event : m_events) {
                if (event.kind == telnet::Event::Kind::Data)
                    got += event.bytes.size();
                else if (event.kind == telnet::Event::Kind::Negotiation)
                    sendRaw(m_negotiator.receive(event.verb, event.option));
            }
        }
        return got;
    }
    void sendRaw(std::string_view bytes) { sendAllTo(m_fd, bytes); }
    // Writes what the socket takes now of `wire`; returns how much.
    size_t sendSome(std::string_view wire)
    {
        const ssize_t n = ::write(m_fd, wire.data(), wire.size());
        return n > 0 ? size_t(n) : 0;
    }

private:
    int m_fd;
    telnet::Parser m_parser;
    telnet::Negotiator m_negotiator;
    std::vector<telnet::Event> m_events;
};

// One of the two measured: a pty, the program serving it (tarlink or ser2net) and its client.
struct Subject {
    std::string name;
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<TarlinkProcess> tarlink;
    std::unique_ptr<Ser2net> ser2net;
    std::unique_ptr<TelnetPeer> peer;

    // What the server said, for the message when it fails.
    std::string messages() const { return ":\n" + (tarlink ? messagesOf(*tarlink) : ser2net->messages()); }
};

// Connects and waits until a byte written on the pty reaches the peer.
void connectPeer(Subject& s, int port)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        die("cannot connect to " + s.name + s.messages());
    s.peer = std::make_unique<TelnetPeer>(fd);
    if (!waitUntilBytesPass(s.pty->masterFd(), fd, [&] { return s.peer->readSome(); }))
        die(s.name + " passes no bytes" + s.messages());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.peer->readSome();
    s.pty->readAvailable();
}

std::unique_ptr<Subject> startTarlink()
{
    auto s = std::make_unique<Subject>();
    s->name = "tarlink";
    s->pty = openPty();
    // The RFC 2217 listener takes a port of its own choosing and says which.
    s->tarlink = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, {{1, s->pty->slavePath()}})
                                                  << QStringLiteral("--rfc2217") << QStringLiteral("0=1"));
    const quint16 port = s->tarlink->rfc2217Port(1);
    if (port == 0)
        die("tarlink serve did not start" + s->messages());
    connectPeer(*s, port);
    return s;
}

std::unique_ptr<Subject> startSer2net()
{
    if (Ser2net::binary().isEmpty())
        return nullptr;
    auto s = std::make_unique<Subject>();
    s->name = "ser2net";
    s->pty = openPty();
    s->ser2net = std::make_unique<Ser2net>("telnet(rfc2217),tcp", s->pty->slavePath().toStdString());
    connectPeer(*s, s->ser2net->port());
    return s;
}

double deviceToClientLatency(Subject& s)
{
    const char byte = 'a';
    const auto start = Clock::now();
    if (::write(s.pty->masterFd(), &byte, 1) != 1)
        die("cannot write to the pty");
    while (true) {
        pollfd p {s.peer->fd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            die(s.name + ": no byte arrived from the device");
        if (s.peer->readSome() > 0)
            break;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double clientToDeviceLatency(Subject& s)
{
    const auto start = Clock::now();
    s.peer->sendRaw("b");
    char buffer[256];
    while (true) {
        pollfd p {s.pty->masterFd(), POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            die(s.name + ": no byte arrived at the device");
        if (::read(s.pty->masterFd(), buffer, sizeof buffer) > 0)
            break;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::string bulkData()
{
    std::string data(kBulkBytes, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 256);
    return data;
}

// MiB/s of kBulkBytes written at the pty until all reached the peer.
double deviceToClient(Subject& s, const std::string& data)
{
    size_t written = 0, received = 0;
    const auto start = Clock::now();
    while (received < data.size()) {
        if (written < data.size()) {
            const ssize_t n = ::write(s.pty->masterFd(), data.data() + written, std::min<size_t>(data.size() - written, 4096));
            if (n > 0)
                written += size_t(n);
        }
        received += s.peer->readSome();
        if (received >= data.size())
            break;
        pollfd p[2] = {{s.peer->fd(), POLLIN, 0}, {s.pty->masterFd(), short(written < data.size() ? POLLOUT : 0), 0}};
        if (::poll(p, 2, 5000) <= 0)
            die(s.name + ": device-to-client transfer stalled at " + std::to_string(written) + " written, " + std::to_string(received) + " received");
    }
    return double(data.size()) / (1 << 20) / seconds(Clock::now() - start);
}

// MiB/s of kBulkBytes sent by the peer until all could be read at the pty.
double clientToDevice(Subject& s, const std::string& wire, size_t dataBytes)
{
    size_t sent = 0, received = 0;
    char buffer[65536];
    const auto start = Clock::now();
    while (received < dataBytes) {
        if (sent < wire.size())
            sent += s.peer->sendSome(std::string_view(wire).substr(sent, 65536));
        const ssize_t n = ::read(s.pty->masterFd(), buffer, sizeof buffer);
        if (n > 0)
            received += size_t(n);
        s.peer->readSome();
        if (received >= dataBytes)
            break;
        pollfd p[2] = {{s.pty->masterFd(), POLLIN, 0}, {s.peer->fd(), short(sent < wire.size() ? POLLOUT : POLLIN), 0}};
        if (::poll(p, 2, 5000) <= 0)
            die(s.name + ": client-to-device transfer stalled");
    }
    return double(dataBytes) / (1 << 20) / seconds(Clock::now() - start);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile99(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // the children are started and watched through Qt
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    std::vector<std::unique_ptr<Subject>> subjects;
    subjects.push_back(startTarlink());
    if (auto relay = startSer2net())
        subjects.push_back(std::move(relay));
    else
        std::printf("ser2net not found: only tarlink is measured (apt-get install -y ser2net)\n");

    std::vector<std::vector<double>> up(subjects.size()), down(subjects.size());
    // Each round starts with another subject, and a subject's two directions are measured in
    // separate turns: a byte sent right after the subject's own answer would find it still awake.
    const size_t n = subjects.size();
    for (int round = 0; round < rounds; ++round) {
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t k = (size_t(round) + turn) % n;
            down[k].push_back(deviceToClientLatency(*subjects[k]));
        }
        for (size_t turn = 0; turn < n; ++turn) {
            const size_t k = (size_t(round) + 1 + turn) % n;
            up[k].push_back(clientToDeviceLatency(*subjects[k]));
        }
    }
    const std::string data = bulkData();
    const std::string wire = telnet::EscapeData(data);
    std::vector<std::vector<double>> toClient(subjects.size()), toDevice(subjects.size());
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        for (size_t k = 0; k < subjects.size(); ++k) {
            toClient[k].push_back(deviceToClient(*subjects[k], data));
            toDevice[k].push_back(clientToDevice(*subjects[k], wire, data.size()));
        }
    }
    std::printf("%-8s %22s %22s %16s %16s\n", "", "dev->client us (p50/p99)", "client->dev us (p50/p99)",
                "dev->client MiB/s", "client->dev MiB/s");
    for (size_t k = 0; k < subjects.size(); ++k) {
        std::printf("%-8s %13.0f / %6.0f %15.0f / %6.0f %16.1f %16.1f\n", subjects[k]->name.c_str(), median(down[k]),
                    percentile99(down[k]), median(up[k]), percentile99(up[k]), median(toClient[k]), median(toDevice[k]));
    }
    return 0;
}
