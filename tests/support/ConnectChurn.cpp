/*
 * Makes loopback TCP connections to one port, keeping up to m_inFlight in progress at once. Each
 * one is ended in one of four ways, chosen in turn by the count of attempts. run() fills empty
 * slots through open() and polls the slots still connecting for writability. It passes each ready
 * slot to end(), which reads SO_ERROR to learn whether the connect succeeded. m_made and m_refused
 * add up over every run, while run() returns only its own count.
 */
#include "support/ConnectChurn.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

constexpr int kSources = 16;

enum class Ending { BeforeHandshake, Close, Reset, ByteThenClose, Count };

} // namespace

ConnectChurn::ConnectChurn(quint16 port, int inFlight)
    : m_port(port)
    , m_inFlight(qMax(1, inFlight))
{
}

ConnectChurn::~ConnectChurn() = default;

// NotNow covers local failures (no socket, bind failed, other connect errors); the slot stays
// empty and is tried again on the next pass.
ConnectChurn::Opened ConnectChurn::open(Slot& slot)
{
    slot = Slot {};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Opened::NotNow;
    const int late = 1; // the port is chosen at connect(), knowing the far end
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late, sizeof late);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | quint32(1 + m_started % kSources));
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return Opened::NotNow;
    }
    // The same attempt count picks the ending: attempts 0, 4, 8 close before the handshake, 1
    // closes, 2 resets, 3 sends a byte.
    const Ending ending = Ending(m_started++ % int(Ending::Count));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        const bool refused = errno == ECONNREFUSED;
        ::close(fd);
        if (!refused)
            return Opened::NotNow;
        ++m_refused;
        return Opened::Refused;
    }
    // Closed while the connect may still be in progress; counted as made.
    if (ending == Ending::BeforeHandshake) {
        ::close(fd);
        ++m_made;
        return Opened::Ended;
    }
    slot.fd = fd;
    slot.ending = int(ending);
    return Opened::InFlight;
}

// After POLLOUT, SO_ERROR 0 means the connect succeeded.
bool ConnectChurn::end(Slot& slot)
{
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == 0) {
        if (Ending(slot.ending) == Ending::Reset) {
            // Linger on with zero time makes close() send a reset.
            const struct linger now {1, 0};
            ::setsockopt(slot.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        } else if (Ending(slot.ending) == Ending::ByteThenClose) {
            ::send(slot.fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    ::close(slot.fd);
    slot = Slot {};
    if (error == 0) {
        ++m_made;
        return true;
    }
    // Errors other than refusal count neither as made nor as refused.
    if (error == ECONNREFUSED)
        ++m_refused;
    return false;
}

int ConnectChurn::run(int cycles, int timeoutMs, const std::function<void()>& meanwhile)
{
    int toldAt = 0;
    QDeadlineTimer deadline(timeoutMs);
    std::vector<Slot> connections(static_cast<size_t>(m_inFlight));
    std::vector<pollfd> polled;
    std::vector<Slot*> polledSlot;
    int made = 0;
    while (true) {
        if (meanwhile && made - toldAt >= 64) {
            toldAt = made;
            meanwhile();
        }
        // Once false, no new connections start and the loop only drains those still in flight.
        const bool more = made < cycles && !deadline.hasExpired();
        for (Slot& slot : connections) {
            if (slot.fd < 0 && more && open(slot) == Opened::Ended)
                ++made;
        }
        polled.clear();
        polledSlot.clear();
        for (Slot& slot : connections) {
            if (slot.fd >= 0) {
                polled.push_back({slot.fd, POLLOUT, 0});
                polledSlot.push_back(&slot);
            }
        }
        // With every slot empty the loop ends only when no more are wanted; otherwise it goes back
        // to opening.
        if (polled.empty()) {
            if (!more)
                break;
            continue;
        }
        // The 100 ms bound lets the deadline and the meanwhile callback be checked while connects
        // are pending.
        const int ready = ::poll(polled.data(), nfds_t(polled.size()), 100);
        for (size_t k = 0; k < polled.size(); ++k) {
            // Past the time, the ones still connecting are given up.
            if (polled[k].revents != 0 || (ready <= 0 && deadline.hasExpired()))
                made += end(*polledSlot[k]) ? 1 : 0;
        }
    }
    return made;
}

} // namespace testsupport
