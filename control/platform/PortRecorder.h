#pragma once

#include <QByteArray>
#include <QString>

namespace corvanet {

// Hears what an open serial port does while it is served to a client: the bytes both ways, the
// changes of its lines and settings, the loss of its device. The serving process gives each
// served port one (its record for the operator's view and the trace); ports opened otherwise
// have none and tell nobody. Called on the event loop's thread; must not run the event loop.
class PortRecorder {
public:
    virtual ~PortRecorder() = default;
    virtual void bytesToDevice(int com, const QByteArray& data) = 0;
    virtual void bytesFromDevice(int com, const QByteArray& data) = 0;
    // Whether change() is heard now: the port formats a change's text only then.
    virtual bool hearsChanges() const = 0;
    // A change between the bytes: lines, settings, device lost.
    virtual void change(int com, const QString& what) = 0;
    virtual void deviceLost(int com, const QString& reason) = 0;

protected:
    PortRecorder() = default;
    PortRecorder(const PortRecorder&) = default;
    PortRecorder& operator=(const PortRecorder&) = default;
};

} // namespace corvanet
