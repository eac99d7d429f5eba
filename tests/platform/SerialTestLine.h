#pragma once

// The two kinds of serial component under one test interface, so that the rules every port
// keeps are written once and run against the device port (on a pty) and the virtual port.

#include "platform/ComPortMap.h"
#include "platform/DeviceSerialPort.h"
#include "platform/SerialPort.h"
#include "testing/VirtualSerialDevice.h"
#include "testing/VirtualSerialPort.h"
#include "support/PtyPair.h"
#include "support/RowName.h"
#include "support/Wait.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace serialtest {

using testsupport::PrintTo; // gtest prints table rows by name

// The far end of a line plugged in as COM port `com`.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    // Sends bytes towards the port.
    virtual void send(const QByteArray& data) = 0;
    // What the port transmitted, waiting (bounded) until at least `atLeast` bytes are there.
    virtual QByteArray transmitted(int atLeast) = 0;
};

class PtyFarEnd : public FarEnd {
public:
    explicit PtyFarEnd(int com) : m_com(com) { corvanet::ComPortMap::setMapping(com, m_pty.slavePath()); }
    ~PtyFarEnd() override { corvanet::ComPortMap::clearMapping(m_com); }
    void send(const QByteArray& data) override { m_pty.writeToPort(data); }
    QByteArray transmitted(int atLeast) override { return m_pty.readFromPort(atLeast); }
    testsupport::PtyPair& pty() { return m_pty; }

private:
    testsupport::PtyPair m_pty;
    int m_com;
};

class VirtualFarEnd : public FarEnd {
public:
    explicit VirtualFarEnd(int com) : m_device(com) {}
    void send(const QByteArray& data) override { m_device.sendToPort(data); }
    QByteArray transmitted(int atLeast) override
    {
        testsupport::waitUntil([&] {
            m_taken += m_device.takeTransmitted();
            return m_taken.size() >= atLeast;
        });
        return std::exchange(m_taken, QByteArray());
    }
    corvanet::VirtualSerialDevice& device() { return m_device; }

private:
    corvanet::VirtualSerialDevice m_device;
    QByteArray m_taken;
};

// One kind of port: how to make its component, plug in a far end, or make a port missing.
struct PortKind {
    const char* name;
    std::unique_ptr<corvanet::SerialPort> (*makePort)();
    std::unique_ptr<FarEnd> (*plugIn)(int com);
    void (*makeMissing)(int com);
};

inline PortKind deviceKind()
{
    return {"Device", [] { return std::unique_ptr<corvanet::SerialPort>(new corvanet::DeviceSerialPort); },
            [](int com) { return std::unique_ptr<FarEnd>(new PtyFarEnd(com)); },
            [](int com) { corvanet::ComPortMap::setMapping(com, QStringLiteral("/nonexistent/corvanet-tty")); }};
}

inline PortKind virtualKind()
{
    return {"Virtual", [] { return std::unique_ptr<corvanet::SerialPort>(new corvanet::VirtualSerialPort); },
            [](int com) { return std::unique_ptr<FarEnd>(new VirtualFarEnd(com)); },
            [](int) { /* no virtual device registered for it */ }};
}

// Records every onComm of a port with what the handler saw at that moment.
struct CommRecorder {
    struct Event {
        int code;
        qint32 status; // modemStatus() inside the handler (0 if refused)
        int waiting;   // inBufferCount() inside the handler
    };
    explicit CommRecorder(corvanet::SerialPort& port)
    {
        QObject::connect(&port, &corvanet::SerialPort::onComm, &port, [this, &port] {
            qint32 status = 0;
            try {
                status = port.modemStatus();
            } catch (...) {
            }
            events.push_back({port.commEvent(), status, port.inBufferCount()});
        });
    }
    int count(int code) const
    {
        int n = 0;
        for (const Event& e : events)
            n += e.code == code;
        return n;
    }
    std::vector<Event> events;
};

} // namespace serialtest
