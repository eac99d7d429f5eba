/*
 * Defers signals raised during member calls through a queued call on the owner, and holds releases
 * until the outermost signal scope closes.
 */
#include "platform/ReentryGuard.h"

#include <utility>

namespace corvanet {

void ReentryGuard::notify(std::function<void()> emitSignal)
{
    if (m_callDepth == 0) {
        emitSignal();
        return;
    }
    // The session is captured now, so a queued emit runs only if beginSession was not called in
    // between.
    const quint64 session = m_session;
    QMetaObject::invokeMethod(
        m_owner,
        [this, session, emitSignal = std::move(emitSignal)] {
            if (session == m_session)
                emitSignal();
        },
        Qt::QueuedConnection);
}

void ReentryGuard::releaseAfterSignal(std::function<void()> release)
{
    if (m_signalDepth > 0)
        m_releases.push_back(std::move(release));
    else
        release();
}

void ReentryGuard::leaveSignal()
{
    if (--m_signalDepth > 0)
        return;
    for (const auto& release : std::exchange(m_releases, {}))
        release();
}

} // namespace corvanet
