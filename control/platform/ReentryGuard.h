#pragma once

#include <QObject>

#include <functional>
#include <vector>

namespace corvanet {

// Keeps a component's own signals from re-entering it at the wrong moment.
//
// A receiver may call back into the component from any signal. A signal that arises while one of
// the component's members is running (a CallScope is open) is therefore delivered from the event
// loop instead, and dropped if the component began a new session (was closed) meanwhile. And an
// object whose signal is being handled (a SignalScope is open) may not be deleted under that
// signal by a nested event pass: what is released inside it is let go once the outermost signal
// has returned.
class ReentryGuard {
public:
    explicit ReentryGuard(QObject* owner) : m_owner(owner) {}
    ReentryGuard(const ReentryGuard&) = delete;
    ReentryGuard& operator=(const ReentryGuard&) = delete;

    // Open while a member call runs.
    class CallScope {
    public:
        explicit CallScope(ReentryGuard& guard) : m_guard(guard) { ++m_guard.m_callDepth; }
        ~CallScope() { --m_guard.m_callDepth; }
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        ReentryGuard& m_guard;
    };

    // Open while a slot of a watched object's own signal runs.
    class SignalScope {
    public:
        explicit SignalScope(ReentryGuard& guard) : m_guard(guard) { ++m_guard.m_signalDepth; }
        ~SignalScope() { m_guard.leaveSignal(); }
        SignalScope(const SignalScope&) = delete;
        SignalScope& operator=(const SignalScope&) = delete;

    private:
        ReentryGuard& m_guard;
    };

    // Emits now, or from the event loop when a member call is running (and only if the session
    // has not changed by then).
    void notify(std::function<void()> emitSignal);
    // Runs `release` now, or once the outermost open signal has returned.
    void releaseAfterSignal(std::function<void()> release);

    // Counts the component's sessions (its closes): deferred work of an earlier session is dropped.
    quint64 session() const { return m_session; }
    void beginSession() { ++m_session; }

private:
    void leaveSignal();

    QObject* m_owner;
    int m_callDepth = 0;
    int m_signalDepth = 0;
    quint64 m_session = 0;
    std::vector<std::function<void()>> m_releases;
};

} // namespace corvanet
