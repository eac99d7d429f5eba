#pragma once

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace corvanet {

// Which bytes a program wrote are known to have reached the server, for protocols that carry no
// acknowledgement. A server answers requests in the order they arrive, after the data sent
// before them: the answer to a request sent after some bytes proves that the server took those
// bytes off the connection and handed them to its port. Bytes sent since the last such answer
// are in flight; when the connection is lost with bytes in flight, nobody can say whether they
// arrived, and the program must be told.
//
// The owner counts what it sends per port (sent()), tells when it sends a request whose answer
// proves order (asked()) and when such an answer arrives (answered(), one per request, in
// order). While bytes are unproven, askForProof is called to send one more such request: at
// once after a quiet spell, else kIntervalMs after the one before, and never while one is
// unanswered, so a steady stream costs one small request a round trip at most.
class DeliveryProof : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 20;

    DeliveryProof(int ports, std::function<void()> askForProof, QObject* parent = nullptr);

    // A new connection: requests of the old one will never be answered, and every count starts
    // over (bytes lost with the old connection were told when it ended).
    void restart();
    void sent(int port, qsizetype bytes);
    // A request whose answer proves order was sent / its answer arrived.
    void asked();
    void answered();
    // Bytes of the port sent and not proven yet.
    quint64 inFlight(int port) const;

private:
    void askIfNeeded();

    std::function<void()> m_askForProof;
    std::vector<quint64> m_sent;
    std::vector<quint64> m_proven;
    // For each request awaiting its answer: what had been sent of each port when it was sent.
    std::deque<std::vector<quint64>> m_awaited;
    bool m_probeAwaited = false;
    QTimer m_timer;
    QElapsedTimer m_sinceProbe;
};

} // namespace corvanet
