#pragma once

// Helpers of the benchmarks that drive a `tarlink serve` child: the pty and the child come from
// the tests' fixtures; here are a loopback connection, a raw wire peer that decodes the
// server's replies, ser2net as the relay to compare with, and the process figures. The
// measuring loops are plain POSIX; the Qt event loop only runs while a child starts.

#include "protocol/Catalogue.h"
#include "protocol/Codec.h"
#include "protocol/StreamDecoder.h"
#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace benchsupport {

using Clock = std::chrono::steady_clock;
namespace protocol = corvanet::protocol;

[[noreturn]] inline void die(const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

inline double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

inline void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// CPU time of all the threads of process `pid` so far, in seconds (nanosecond counts of the
// scheduler, finer than the clock ticks of utime and stime).
inline double cpuSeconds(qint64 pid)
{
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long onCpuNs = 0;
        if (in >> onCpuNs)
            total += double(onCpuNs) / 1e9;
    }
    return total;
}

// What a `tarlink serve` child said so far, for the message of a benchmark that gives up.
inline std::string messagesOf(testsupport::TarlinkProcess& tarlink)
{
    return tarlink.stderrText().toStdString();
}

// A pseudo-terminal whose master the benchmark reads and writes directly; dies when none opens.
inline std::unique_ptr<testsupport::PtyPair> openPty()
{
    auto pty = std::make_unique<testsupport::PtyPair>();
    if (!pty->isValid())
        die("cannot open a pseudo-terminal");
    return pty;
}

// A loopback port nobody listens on (bound once by the system, then released).
inline int unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// ser2net, the plain relay the figures are compared with: serves each of `devices` (115200 8N1,
// modem lines ignored, chardelay off) on 127.0.0.1 at a port of its own, all from one process,
// through `accepter` ("tcp" for raw bytes, "telnet(rfc2217),tcp" for RFC 2217). Its messages go
// to a file, shown when a benchmark gives up.
class Ser2net {
public:
    // The program, or an empty string when it is not installed.
    static QString binary()
    {
        if (::access("/usr/sbin/ser2net", X_OK) == 0)
            return QStringLiteral("/usr/sbin/ser2net");
        return QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    }

    Ser2net(const std::string& accepter, const std::string& device)
        : Ser2net(accepter, std::vector<std::string> {device})
    {
    }
    Ser2net(const std::string& accepter, const std::vector<std::string>& devices)
        : m_ports(distinctUnusedPorts(devices.size()))
        , m_config("/tmp/bench_ser2net." + std::to_string(::getpid()) + "." + std::to_string(m_ports.at(0)) + ".yaml")
        , m_log("/tmp/bench_ser2net." + std::to_string(::getpid()) + "." + std::to_string(m_ports.at(0)) + ".log")
    {
        {
            std::ofstream out(m_config);
            out << "%YAML 1.1\n---\n";
            for (size_t k = 0; k < devices.size(); ++k) {
                out << "connection: &relay" << k << "\n"
                    << "  accepter: " << accepter << ",127.0.0.1," << m_ports[k] << "\n"
                    << "  connector: serialdev," << devices[k] << ",115200n81,local\n"
                    << "  options:\n"
                    << "    chardelay: false\n\n";
            }
        }
        m_process.setStandardErrorFile(QString::fromStdString(m_log));
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(binary(), {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"),
                                   QString::fromStdString(m_config)});
        if (!m_process.waitForStarted(10000))
            die("cannot start ser2net");
    }
    ~Ser2net()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
        ::unlink(m_config.c_str());
        ::unlink(m_log.c_str());
    }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // The TCP port of the first device, and of each, in the order given.
    int port() const { return m_ports.front(); }
    const std::vector<int>& ports() const { return m_ports; }
    qint64 pid() const { return m_process.processId(); }
    // What it wrote to stderr so far.
    std::string messages() const
    {
        std::ifstream in(m_log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // The system may hand out a port it has just released again: each is taken once.
    static std::vector<int> distinctUnusedPorts(size_t count)
    {
        std::vector<int> ports;
        while (ports.size() < count) {
            const int port = unusedPort();
            if (std::find(ports.begin(), ports.end(), port) == ports.end())
                ports.push_back(port);
        }
        return ports;
    }

    std::vector<int> m_ports;
    std::string m_config;
    std::string m_log;
    QProcess m_process;
};

// socat, the plain byte copy the figures are compared with: serves `device` (raw, no echo) on
// 127.0.0.1 at a port of its own, TCP_NODELAY on the connection; the device opens when the
// client connects.
class Socat {
public:
    static QString binary() { return QStandardPaths::findExecutable(QStringLiteral("socat")); }

    explicit Socat(const std::string& device)
        : m_port(unusedPort())
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(binary(),
                        {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,nodelay").arg(m_port),
                         QStringLiteral("OPEN:%1,raw,echo=0").arg(QString::fromStdString(device))});
        if (!m_process.waitForStarted(10000))
            die("cannot start socat");
    }
    ~Socat()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    Socat(const Socat&) = delete;
    Socat& operator=(const Socat&) = delete;

    int port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }
    std::string messages() { return m_process.readAll().toStdString(); }

private:
    int m_port;
    QProcess m_process;
};

// Keeps every other byte of `size` bytes in place, the first kept one being the first byte
// unless `fillerNext` says a filler comes first (it carries the state from one piece to the
// next); returns the bytes kept.
inline size_t dropFillers(char* bytes, size_t size, bool& fillerNext)
{
    size_t kept = 0;
    for (size_t i = 0; i < size; ++i, fillerNext = !fillerNext) {
        if (!fillerNext)
            bytes[kept++] = bytes[i];
    }
    return kept;
}

// The floor: the least any relay can do, one pty hop and one TCP hop each way. A child process
// (forked before any thread exists) accepts one connection on 127.0.0.1 and copies bytes between
// it and the pty slave `device` with poll, read and write, 64 KiB at a time.
//
// Widened, it carries every byte on TCP as two, the byte and a filler, as the wire protocol's
// scrambling does: the least a relay moving the protocol's bytes can do, without its framing.
class FloorRelay {
public:
    explicit FloorRelay(const std::string& device, bool widened = false)
    {
        const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listening, 1) != 0)
            die("the floor relay cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_pid = ::fork();
        if (m_pid < 0)
            die("cannot fork the floor relay");
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // a benchmark that gives up leaves no relay behind
            ::_exit(relay(listening, device, widened));
        }
        ::close(listening);
    }
    ~FloorRelay()
    {
        ::kill(pid_t(m_pid), SIGTERM);
        ::waitpid(pid_t(m_pid), nullptr, 0);
    }
    FloorRelay(const FloorRelay&) = delete;
    FloorRelay& operator=(const FloorRelay&) = delete;

    int port() const { return m_port; }
    qint64 pid() const { return m_pid; }

private:
    static bool writeAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    // In the child: async-signal-safe calls only.
    static int relay(int listening, const std::string& device, bool widened)
    {
        const int connection = ::accept(listening, nullptr, nullptr);
        const int tty = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        if (connection < 0 || tty < 0)
            return 1;
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        static char buffer[65536];
        static char wide[2 * sizeof buffer];
        bool fillerNext = false; // widened: whether the next byte from TCP is a filler
        for (;;) {
            pollfd p[2] = {{tty, POLLIN, 0}, {connection, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0)
                return 1;
            if (p[0].revents & POLLIN) {
                const ssize_t n = ::read(tty, buffer, sizeof buffer);
                if (n <= 0)
                    return 0;
                const char* out = buffer;
                size_t size = size_t(n);
                if (widened) {
                    for (size_t i = 0; i < size; ++i) {
                        wide[2 * i] = buffer[i];
                        wide[2 * i + 1] = 'f';
                    }
                    out = wide;
                    size *= 2;
                }
                if (!writeAll(connection, out, size))
                    return 0;
            }
            if (p[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0)
                    return 0;
                size_t size = size_t(n);
                if (widened)
                    size = dropFillers(buffer, size, fillerNext);
                if (!writeAll(tty, buffer, size))
                    return 0;
            }
        }
    }

    int m_port = 0;
    qint64 m_pid = -1;
};

// Connects to 127.0.0.1:port, retrying for up to 10 s while nobody listens yet.
inline int connectLoopback(int port)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            setNonBlocking(fd);
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Writes all of `bytes` to the non-blocking `fd`, waiting for room as needed.
inline void sendAllTo(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
        } else if (errno == EAGAIN) {
            pollfd p {fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            die("the TCP peer cannot send");
        }
    }
}

// A relay opens its device when the client connects: writes a byte at the pty now and then until
// readSome() (reading the peer socket `fd`) says bytes arrived; false after 10 s.
template <class ReadSome>
bool waitUntilBytesPass(int ptyMaster, int fd, ReadSome readSome)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const char byte = 'x';
        [[maybe_unused]] ssize_t n = ::write(ptyMaster, &byte, 1);
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0 && readSome() > 0)
            return true;
        if (Clock::now() > deadline)
            return false;
    }
}

// What arrives at the TCP peer: raw bytes for the relay, the data of replies "2" for the server.
// What a peer speaks: the relay's plain bytes, the wire protocol, or plain bytes widened to
// two each (FloorRelay).
enum class PeerSpeech { Plain, Wire, Widened };

class Peer {
public:
    Peer(int fd, PeerSpeech speech) : m_fd(fd), m_wire(speech == PeerSpeech::Wire), m_widened(speech == PeerSpeech::Widened) {}
    ~Peer() { ::close(m_fd); }
    int fd() const { return m_fd; }

    // Reads what the socket holds; returns the payload bytes it completed. The payload of every
    // port goes to `payload`; `onData`, when given, receives each reply's port and data.
    size_t readSome(std::string* payload = nullptr,
                    const std::function<void(int port, std::string_view data)>& onData = {})
    {
        char buffer[65536];
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            if (!m_wire) {
                const size_t size = m_widened ? dropFillers(buffer, size_t(n), m_fillerNext) : size_t(n);
                if (payload)
                    payload->append(buffer, size);
                got += size;
                continue;
            }
            static const auto replies = protocol::StreamDecoder::FramingOf(protocol::Direction::Reply);
            m_decoder.feed(std::string_view(buffer, size_t(n)), replies,
                           [&](std::span<const std::string_view> fields) {
                               if (fields.size() == 3 && fields[0] == "2") {
                                   got += fields[1].size();
                                   if (payload)
                                       payload->append(fields[1]);
                                   if (onData)
                                       onData(std::atoi(std::string(fields[2]).c_str()), fields[1]);
                               } else if (!fields.empty()) {
                                   m_other.emplace_back(fields.begin(), fields.end());
                               }
                           });
        }
        return got;
    }

    // The replies other than "2" that readSome() kept since the last call, oldest first.
    std::vector<protocol::Message> takeReplies() { return std::exchange(m_other, {}); }

    // Sends everything, waiting for room as needed.
    void sendAll(std::string_view bytes) { sendAllTo(m_fd, bytes); }

    void send(const protocol::Message& message) { sendAll(*protocol::EncodeMessage(message)); }

    // Waits for a reply other than "2" with this code (bounded).
    std::optional<protocol::Message> waitForReply(const std::string& code, int timeoutMs = 10000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            for (auto it = m_other.begin(); it != m_other.end(); ++it) {
                if ((*it)[0] == code) {
                    protocol::Message found = *it;
                    m_other.erase(it);
                    return found;
                }
            }
            pollfd p {m_fd, POLLIN, 0};
            ::poll(&p, 1, 100);
            readSome();
        }
        return std::nullopt;
    }

private:

    int m_fd;
    bool m_wire;
    bool m_widened;
    bool m_fillerNext = false;
    protocol::StreamDecoder m_decoder;
    std::vector<protocol::Message> m_other;
};

} // namespace benchsupport
