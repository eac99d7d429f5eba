#pragma once

#include <QtGlobal>

#include <functional>

namespace testsupport {

// Connections to a loopback port made and ended as fast as the system allows, with the system's
// calls alone (no event loop): a few at a time, each ended in one of several ways, in turn, so
// that a listener meets every order of events a burst of probes can give it:
//   - closed before its handshake is done (the connect still in flight);
//   - closed in order as soon as it is connected;
//   - reset as soon as it is connected;
//   - one byte sent, then closed in order.
// They come from 16 loopback addresses (127.0.1.1 on), so that the ports of a long burst are not
// used up by those waiting out their close.
class ConnectChurn {
public:
    explicit ConnectChurn(quint16 port, int inFlight = 8);
    ~ConnectChurn();
    ConnectChurn(const ConnectChurn&) = delete;
    ConnectChurn& operator=(const ConnectChurn&) = delete;

    // Makes and ends connections until `cycles` more have been made and ended or timeoutMs
    // passed; returns how many. Attempts refused (no one listened) do not count. Every connection
    // still open is ended before it returns. `meanwhile`, when given, runs after every 64
    // connections (to read the server's log, so that its pipe never fills and stalls it).
    int run(int cycles, int timeoutMs, const std::function<void()>& meanwhile = {});

    // Connections made and ended, in all.
    qint64 made() const { return m_made; }
    // Connection attempts refused, in all.
    qint64 refused() const { return m_refused; }

private:
    struct Slot {
        int fd = -1;
        bool connected = false;
        int ending = 0; // how it is ended, in the order above
    };
    enum class Opened { InFlight, Ended, Refused, NotNow };
    Opened open(Slot& slot);
    // Ends a connection in flight; true when it had been made.
    bool end(Slot& slot);

    quint16 m_port;
    int m_inFlight;
    qint64 m_started = 0;
    qint64 m_made = 0;
    qint64 m_refused = 0;
};

} // namespace testsupport
