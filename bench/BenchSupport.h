#pragma once

// Helpers of the benchmarks that drive a `tarlink serve` child: raw pseudo-terminals, the child
// process, a loopback connection and a raw wire peer that decodes the server's replies.
// Plain POSIX and the protocol headers; no Qt event loop.

#include "protocol/Catalogue.h"
#include "protocol/Codec.h"
#include "protocol/StreamDecoder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <span>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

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

// A pseudo-terminal in raw mode: the program under test opens the slave, the benchmark reads and
// writes the master. The slave stays open here too, so the pty never hangs up.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slavePath;

    Pty()
    {
        char name[256] = {};
        termios raw {};
        cfmakeraw(&raw);
        if (::openpty(&master, &slave, name, &raw, nullptr) != 0)
            die("cannot open a pseudo-terminal");
        slavePath = name;
        setNonBlocking(master);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    void drain()
    {
        char buffer[65536];
        while (::read(master, buffer, sizeof buffer) > 0) {
        }
    }
};

// A child process; its stderr goes to a file so it can never block on a full pipe.
struct Child {
    pid_t pid = -1;
    std::string logPath;

    Child(const std::vector<std::string>& argv, const std::string& log) : logPath(log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        ::unlink(logPath.c_str());
    }
    std::string log() const
    {
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // CPU time of all the process's threads so far, in seconds (nanosecond counts of the
    // scheduler, finer than the clock ticks of utime and stime).
    double cpuSeconds() const
    {
        double total = 0;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        for (const auto& task : std::filesystem::directory_iterator(tasks)) {
            std::ifstream in(task.path() / "schedstat");
            unsigned long long onCpuNs = 0;
            if (in >> onCpuNs)
                total += double(onCpuNs) / 1e9;
        }
        return total;
    }
};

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
class Peer {
public:
    Peer(int fd, bool wire) : m_fd(fd), m_wire(wire) {}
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
                if (payload)
                    payload->append(buffer, size_t(n));
                got += size_t(n);
                continue;
            }
            m_decoder.feed(std::string_view(buffer, size_t(n)), replyFields,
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
    static int replyFields(std::string_view code) { return protocol::FieldCount(protocol::Direction::Reply, code); }

    int m_fd;
    bool m_wire;
    protocol::StreamDecoder m_decoder;
    std::vector<protocol::Message> m_other;
};

inline bool waitForLog(const Child& child, const std::string& text, int timeoutMs = 10000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (child.log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace benchsupport
