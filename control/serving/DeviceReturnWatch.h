#pragma once

#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

namespace corvanet {

class SerialPort;

// Waits for the devices of ports whose device went away (unplugged, hung up) while someone still
// holds them: every kIntervalMs each waiting port is claimed for its holder and opened again,
// with the settings and lines it keeps, and a port that opened is handed to onBack. A port that
// cannot be opened yet (its device is still missing, or a client of another face took its
// number meanwhile) goes on waiting. On the event loop's thread; the ports outlive the watch or
// are forgotten first.
class DeviceReturnWatch {
public:
    static constexpr int kIntervalMs = 500;

    explicit DeviceReturnWatch(std::function<void(SerialPort&)> onBack);
    ~DeviceReturnWatch(); // the claims its ports kept while away end with it
    DeviceReturnWatch(const DeviceReturnWatch&) = delete;
    DeviceReturnWatch& operator=(const DeviceReturnWatch&) = delete;

    void watch(SerialPort& port, const QString& holder);
    void forget(const SerialPort& port);
    void forgetAll();
    bool isWatching(const SerialPort& port) const;
    // Looks for the waiting ports' devices now, without waiting for the next round.
    void lookNow() { lookForDevices(); }

private:
    struct Waiting {
        SerialPort* port;
        QString holder;
    };
    void lookForDevices();

    std::function<void(SerialPort&)> m_onBack;
    std::vector<Waiting> m_waiting;
    QTimer m_timer;
};

} // namespace corvanet
