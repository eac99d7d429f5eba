/*
 * Keeps up connections to a loopback port that send nothing, or only firstBytes, from one
 * background thread. The constructor raises the descriptor limit and starts run(); the destructor
 * sets m_stop and joins, and run() closes every socket still open on its way out. Each pass of
 * run() fills empty slots within the open budget, polls all sockets for up to 5 ms, then finishes
 * pending connects or notices the server ending one. The counters are atomics written by that
 * thread alone and read by the test's.
 */
#include "support/SilentFlood.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// One connection's state; a default Slot is an empty slot, ready to be filled again.
struct Slot {
    int fd = -1;
    bool connected = false;
    bool done = false; // made once and ended, not to be made again
    // max means no timed close, as when lifetimeMs is 0.
    Clock::time_point closeAt = Clock::time_point::max();
};

// A nonblocking socket bound to the source address whose connect is under way or done, or -1.
int openConnection(quint16 port, quint32 source)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The port is chosen at connect(), knowing the far end, so that thousands of connections
    // from one address find free ports.
    const int late = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late, sizeof late);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the usual result of a nonblocking connect; the poll loop learns the outcome
    // later.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
        || (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

SilentFlood::SilentFlood(const Options& options)
    : m_options(options)
{
    // 256 descriptors to spare over the flood's own; a failure is ignored, and opens that then
    // fail are retried on later passes.
    allowDescriptors(options.connections + 256);
    m_thread = std::thread([this] { run(); });
}

SilentFlood::~SilentFlood()
{
    m_stop = true;
    m_thread.join();
}

bool SilentFlood::allowDescriptors(int count)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= rlim_t(count))
        return true;
    if (limit.rlim_max < rlim_t(count))
        return false;
    limit.rlim_cur = rlim_t(count);
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void SilentFlood::run()
{
    // At least one slot, even when connections is 0 or negative.
    std::vector<Slot> connections(size_t(qMax(1, m_options.connections)));
    std::vector<pollfd> polled;
    std::vector<size_t> polledSlot;
    int nextSource = 0;
    // The budget grows by opensPerSecond per second, capped at one second's worth, and each open
    // spends one. At 10 per second, 50 ms adds 0.5, so once it is below 1 slots wait for a later
    // pass.
    double openBudget = 0;
    auto lastBudget = Clock::now();
    while (!m_stop) {
        const auto now = Clock::now();
        if (m_options.opensPerSecond > 0) {
            openBudget = qMin<double>(m_options.opensPerSecond,
                                      openBudget + std::chrono::duration<double>(now - lastBudget).count()
                                                       * m_options.opensPerSecond);
            lastBudget = now;
        }
        for (Slot& slot : connections) {
            if (slot.fd >= 0 && slot.closeAt <= now) {
                // Gone with a reset, as a flooding host does: nothing lingers on this side.
                const struct linger now0 {1, 0};
                ::setsockopt(slot.fd, SOL_SOCKET, SO_LINGER, &now0, sizeof now0);
                ::close(slot.fd);
                // Only a completed connection was counted in m_open.
                if (slot.connected)
                    --m_open;
                // This also clears done, so a slot closed for its lifetime is made again even
                // without replace.
                slot = Slot {};
            }
            if (slot.fd >= 0 || slot.done || (m_options.opensPerSecond > 0 && openBudget < 1))
                continue;
            slot.fd = openConnection(m_options.port, m_options.firstSource + quint32(nextSource));
            nextSource = (nextSource + 1) % qMax(1, m_options.sources);
            if (slot.fd < 0)
                continue; // out of descriptors or ports for now: tried again on the next pass
            // Only a socket that opened spends budget.
            openBudget -= 1;
            if (m_options.lifetimeMs > 0)
                slot.closeAt = now + std::chrono::milliseconds(m_options.lifetimeMs);
        }

        polled.clear();
        polledSlot.clear();
        for (size_t i = 0; i < connections.size(); ++i) {
            if (connections[i].fd < 0)
                continue;
            // A pending connect is polled for writability; an established one for data or the
            // peer's shutdown.
            polled.push_back({connections[i].fd, short(connections[i].connected ? (POLLIN | POLLRDHUP) : POLLOUT), 0});
            polledSlot.push_back(i);
        }
        if (::poll(polled.data(), nfds_t(polled.size()), 5) <= 0)
            continue;
        for (size_t k = 0; k < polled.size(); ++k) {
            if (polled[k].revents == 0)
                continue;
            Slot& slot = connections[polledSlot[k]];
            if (!slot.connected) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                // A nonzero SO_ERROR means the connect failed.
                if (error == 0 && (polled[k].revents & POLLOUT)) {
                    slot.connected = true;
                    if (!m_options.firstBytes.isEmpty())
                        ::send(slot.fd, m_options.firstBytes.constData(), size_t(m_options.firstBytes.size()),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
                    // m_made counts completed handshakes, whether or not firstBytes went out.
                    ++m_made;
                    ++m_open;
                    continue;
                }
                ::close(slot.fd); // refused: made again on the next pass
                slot = Slot {};
                continue;
            }
            char scratch[512];
            const ssize_t n = ::recv(slot.fd, scratch, sizeof scratch, MSG_DONTWAIT);
            // A recv of 0 (orderly close) or any error but EAGAIN falls through and counts as
            // ended by the server.
            if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
                continue; // the server spoke first (an RFC 2217 listener does): still silent here
            ::close(slot.fd);
            --m_open;
            ++m_endedByServer;
            // Without replace, done keeps this slot empty for good.
            slot = Slot {.done = !m_options.replace};
        }
    }
    for (Slot& slot : connections) {
        if (slot.fd >= 0)
            ::close(slot.fd);
    }
    // Every socket is closed by now, so nothing counts as open once the thread ends.
    m_open = 0;
}

} // namespace testsupport
