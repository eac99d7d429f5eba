#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QTimer;

namespace corvanet {

// Reaches a server that went away again: attempts at growing intervals (from
// AttachLimits::kFirstRetryDelayMs, doubled up to kLastRetryDelayMs), each failure logged with
// the time to the next one, until an attempt succeeds or the owner stops it.
class Reconnector : public QObject {
    Q_OBJECT
public:
    // One attempt: true once connected and set up again; false with the reason in *error.
    using Attempt = std::function<bool(QString* error)>;

    explicit Reconnector(Attempt attempt, QObject* parent = nullptr);

    // The connection was lost (reason for the log): the first attempt comes after the first delay.
    void connectionLost(const QString& what, const QString& reason);
    // No more attempts.
    void stop();
    bool active() const;

private:
    void attempt();

    Attempt m_attempt;
    QTimer* m_timer;
    int m_delayMs = 0;
    bool m_stopped = false;
};

} // namespace corvanet
