/*
 * Runs the owner's attempt function from a single-shot timer after a loss is reported, doubling
 * the wait after each failed attempt up to a cap, until an attempt reports success or stop() is
 * called.
 */
#include "Reconnector.h"

#include "AttachOptions.h"
#include "Say.h"

#include <QPointer>
#include <QTimer>

namespace corvanet {

Reconnector::Reconnector(Attempt attempt, QObject* parent)
    : QObject(parent)
    , m_attempt(std::move(attempt))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Reconnector::attempt);
}

void Reconnector::connectionLost(const QString& what, const QString& reason)
{
    // A loss reported while a retry is already pending, or after stop(), is ignored, so the
    // growing delay is not reset to the first one.
    if (m_stopped || m_timer->isActive())
        return;
    sayWarning(QStringLiteral("lost the connection to %1 (%2): reconnecting").arg(what, reason));
    m_delayMs = AttachLimits::kFirstRetryDelayMs;
    m_timer->start(m_delayMs);
}

void Reconnector::stop()
{
    m_stopped = true;
    m_timer->stop();
}

bool Reconnector::active() const
{
    return m_timer->isActive();
}

void Reconnector::attempt()
{
    if (m_stopped)
        return;
    QString error;
    // The attempt may run the event loop, where this object can be deleted; the QPointer is null
    // then and no member is touched.
    const QPointer<Reconnector> alive(this);
    const bool connected = m_attempt(&error);
    // The attempt ran the event loop: a signal may have stopped everything meanwhile.
    if (!alive || m_stopped || connected)
        return;
    // With a 1000 ms delay the next wait is 2000 ms, then 4000 ms, until kLastRetryDelayMs caps
    // it.
    m_delayMs = qMin(m_delayMs * 2, AttachLimits::kLastRetryDelayMs);
    sayWarning(QStringLiteral("%1; next attempt in %2 s").arg(error).arg(m_delayMs / 1000.0));
    m_timer->start(m_delayMs);
}

} // namespace corvanet
