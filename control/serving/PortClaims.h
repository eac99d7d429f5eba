#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace corvanet {

class SerialPort;

// Which client holds each COM number, across every face of a server process (our own format
// and RFC 2217): a COM number is served to one client at a time, unless it is shared
// (DeviceShare::isShared): then every client that opens it holds it. A claim belongs to a serial
// component and lasts while that component is open on that number, so closing the port (for
// whatever reason: a request, a disconnect, the component's end) gives the number back without
// a call here, and a component opened again on another number holds that number alone. A port
// whose device went away while its client holds it keeps its claim while it waits for the device
// (keepWhileAway() until release()): nobody else takes the COM meanwhile, and the port opens again
// for its own client when the device is back. Process-wide; called on the event loop's thread.
class PortClaims {
public:
    // Why a port is opened for a client: at its request, or again by itself after its device
    // came back.
    enum class Purpose { Request, Reopen };
    // Claims the port's COM number for `holder` and opens the port; PlatformError (nothing
    // claimed) when the number is held elsewhere or the port does not open. The port then counts
    // its bytes in the COM number's ServerActivity record, which also counts the open (a reopen
    // as a return) and each refused request by its reason (a failed reopen is not counted: the
    // device is still away).
    static void openFor(SerialPort& port, const QString& holder, Purpose purpose = Purpose::Request);
    // The component that holds COM `number` (open, or waiting for its device), or nullptr.
    static SerialPort* holdingPort(int number);
    // The port's device went away under its open claim: the claim stays while it waits.
    static void keepWhileAway(const SerialPort& port);
    // The port no longer waits for its device: a claim it kept that way ends.
    static void release(const SerialPort& port);
    // The holder of COM `number` when an open component other than `except` holds it, else empty.
    static QString holderOf(int number, const SerialPort* except = nullptr);
    // Every holder of COM `number`, the earliest first (several on a shared COM).
    static QStringList holdersOf(int number);
    // The COM numbers held now (open, or waiting for their device), ascending.
    static QList<int> heldNumbers();
    // What is in force on COM `number` while it is held, in the trace's words: "9600,N,8,1,
    // handshaking 0, DTR on, RTS off; held by <holder>", or "waiting for its device; held by
    // <holder>"; empty when it is not held.
    static QString describeHolding(int number);
};

} // namespace corvanet
