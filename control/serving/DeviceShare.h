#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>

namespace corvanet {

class SerialPort;
class ServedPort;

// One open device of a serving process and the clients' ports that use it: one port on an
// unshared COM, any number on a shared one. The share opens the device for its first member and
// closes it after its last, and hands the device's events on: line changes to every member,
// received bytes to the one member (which reads the device itself) or, shared, a copy to each.
// Process-wide registry by COM number; on the event loop's thread.
class DeviceShare : public QObject {
    Q_OBJECT
public:
    // The COM numbers that several clients may hold at once.
    static void setSharedNumbers(const QSet<int>& numbers);
    static bool isShared(int number);

    // Opens the device of `port`'s COM number for it with its settings and lines, or joins the
    // shared device already open (its settings then apply to the device). Throws PlatformError
    // when the device does not open or the COM is not shared and in use.
    static DeviceShare& join(ServedPort& port);
    // `port` no longer uses the device; the last member closes it.
    void leave(ServedPort& port);

    SerialPort& device() const { return *m_device; }
    bool shared() const { return m_shared; }
    // The line's settings changed by `by`: the other members take them as theirs.
    void settingsChanged(const ServedPort& by);

    ~DeviceShare() override;

private:
    DeviceShare(int number, std::unique_ptr<SerialPort> device, bool shared);
    void onComm();
    void onOutputTaken();
    void onDeviceLost(const QString& reason);
    // Reads what the device holds and gives each member its copy; drops a member that is too
    // far behind.
    void fanOutReceived();
    // Out of the registry: a new join makes a new share. Deleted later (it may be in one of its
    // device's signals).
    void retire();
    QList<QPointer<ServedPort>> liveMembers() const;

    int m_number;
    std::unique_ptr<SerialPort> m_device;
    bool m_shared;
    QList<QPointer<ServedPort>> m_members;
};

} // namespace corvanet
