/*
 * Reopens ports whose device went away while a holder still holds them. Each second half-second, a
 * QTimer runs lookForDevices over the waiting list. Each entry pairs a port with its holder.
 * watch() marks the port's claim as kept while away, and forget() releases that mark. The timer
 * runs only while the list is not empty.
 */
#include "serving/DeviceReturnWatch.h"

#include "serving/PortClaims.h"
#include "platform/SerialPort.h"

#include <algorithm>
#include <exception>

namespace corvanet {

DeviceReturnWatch::DeviceReturnWatch(std::function<void(SerialPort&)> onBack)
    : m_onBack(std::move(onBack))
{
    m_timer.setInterval(kIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { lookForDevices(); });
}

DeviceReturnWatch::~DeviceReturnWatch()
{
    forgetAll();
}

void DeviceReturnWatch::watch(SerialPort& port, const QString& holder)
{
    // A port watched twice keeps its first holder, but the claim is marked again and the timer
    // restarted either way.
    if (!isWatching(port))
        m_waiting.push_back({&port, holder});
    PortClaims::keepWhileAway(port); // nobody else takes the COM while its holder waits
    m_timer.start();
}

void DeviceReturnWatch::forget(const SerialPort& port)
{
    // The claim is released only for a watched port, so forgetting an unwatched port leaves its
    // claims alone.
    if (isWatching(port))
        PortClaims::release(port);
    std::erase_if(m_waiting, [&](const Waiting& waiting) { return waiting.port == &port; });
    if (m_waiting.empty())
        m_timer.stop();
}

void DeviceReturnWatch::forgetAll()
{
    for (const Waiting& waiting : m_waiting)
        PortClaims::release(*waiting.port);
    m_waiting.clear();
    m_timer.stop();
}

bool DeviceReturnWatch::isWatching(const SerialPort& port) const
{
    return std::any_of(m_waiting.begin(), m_waiting.end(), [&](const Waiting& waiting) { return waiting.port == &port; });
}

void DeviceReturnWatch::lookForDevices()
{
    // onBack may run the event loop, in which ports are forgotten or watched: walk a copy and
    // ask again before each one.
    for (const Waiting& waiting : std::vector<Waiting>(m_waiting)) {
        SerialPort& port = *waiting.port;
        if (!isWatching(port))
            continue;
        // A port already open skips the reopen and is forgotten and handed on straight away.
        if (!port.portOpen()) {
            try {
                PortClaims::openFor(port, waiting.holder, PortClaims::Purpose::Reopen);
            } catch (const std::exception&) {
                continue; // not back yet
            }
        }
        // The reopened claim stays in force because the port is open. Releasing only clears the
        // away mark, and the timer stops once nothing waits.
        forget(port);
        if (m_onBack)
            m_onBack(port);
    }
}

} // namespace corvanet
