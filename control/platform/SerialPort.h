#pragma once

#include "platform/ComponentFactory.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace corvanet {

class PortRecorder;

// The serial-port component: one per port a control drives (17 per Tarlink).
//
// Who calls it: the control, on the Qt event loop's thread only; no member blocks.
// Errors: every member that the component refuses throws PlatformError and leaves the
// component as it was before the call (a refused open leaves the port closed).
// Settings written while the port is closed are kept and applied when it opens; written while
// it is open they are applied at once, and a setting the device refuses throws.
class SerialPort : public QObject {
    Q_OBJECT
public:
    // CommEvent values raised with onComm().
    enum CommEventCode {
        EvSend = 1,
        EvReceive = 2, // characters arrived (not a modem-line event)
        EvCTS = 3,
        EvDSR = 4,
        EvCD = 5,
        EvRing = 6,
    };
    // Bits of the modem status word.
    enum ModemBits { MsCTS = 0x10, MsDSR = 0x20, MsRing = 0x40, MsCD = 0x80 };

    using QObject::QObject;
    ~SerialPort() override = default;

    // COM port number opened by setPortOpen(true), 1 = COM1. Refused while open or outside 1..16383.
    virtual void setCommPort(int number) = 0;
    virtual int commPort() const = 0;

    // "speed,parity,data,stop", e.g. "115200,N,8,1". Refused (PlatformError naming the fault)
    // when it does not parse or the device cannot do it.
    virtual void setSettings(const QString& settings) = 0;
    virtual QString settings() const = 0;

    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 RTS/CTS and XON/XOFF; other values are refused.
    virtual void setHandshaking(int mode) = 0;
    virtual int handshaking() const = 0;

    // Buffer sizes in bytes (refused when not positive) and the most characters one input()
    // returns (0 = all; refused when negative).
    virtual void setInBufferSize(int bytes) = 0;
    virtual int inBufferSize() const = 0;
    virtual void setOutBufferSize(int bytes) = 0;
    virtual int outBufferSize() const = 0;
    virtual void setInputLen(int characters) = 0;
    virtual int inputLen() const = 0;

    // DTR and RTS lines; driven while the port is open, kept and applied at open otherwise.
    virtual void setDTREnable(bool on) = 0;
    virtual bool dtrEnable() const = 0;
    virtual void setRTSEnable(bool on) = 0;
    virtual bool rtsEnable() const = 0;

    // true opens with the current settings (refused: missing, busy or already open port);
    // false closes (closing a closed port is no error).
    virtual void setPortOpen(bool open) = 0;
    virtual bool portOpen() const = 0;
    // Whether setPortOpen(true) is expected to succeed for the current CommPort, judged without
    // touching the device: opening a real port raises DTR and RTS, which resets many boards.
    // Exists, may be read and written, and no other program holds it.
    virtual bool couldOpen() const = 0;

    // Handle of the open port, accepted by GetCommModemStatus(); refused when closed.
    virtual qint32 commID() const = 0;

    // Queues bytes for transmission; they go to the device in order from the event loop. Refused
    // when closed.
    virtual void output(const QByteArray& data) = 0;
    // Bytes given to output() that the device has not taken yet; 0 when the port is closed.
    // A caller that must bound its memory stops producing output while this is high.
    virtual qint64 outBufferCount() const = 0;
    // Bytes waiting to be read; 0 when the port is closed.
    virtual int inBufferCount() const = 0;
    // Removes and returns up to inputLen() waiting bytes (all when 0); refused when closed.
    virtual QByteArray input() = 0;

    // The event code of the onComm() being delivered (0 before any).
    virtual int commEvent() const = 0;
    // Current modem status word (ModemBits); refused when closed.
    virtual qint32 modemStatus() const = 0;

    // Beyond the original component, for serial-port control protocols:
    // holds the transmit line in the break state (true) or releases it; refused when closed or
    // when the device cannot (the default refuses).
    virtual void setBreak(bool on);
    virtual bool breakOn() const { return false; }
    // Discards bytes received and not yet read, and/or bytes given to output() that the device
    // has not sent; refused when closed. The default discards what input() would return and
    // refuses to discard transmit bytes.
    virtual void purge(bool received, bool transmit);

    // Who hears this port's bytes and changes while it is open for a client; set by the open
    // for a client, dropped when the port closes or loses its device. Ports opened otherwise (a
    // client role's) tell nobody.
    void setRecorder(PortRecorder* recorder) { m_recorder = recorder; }
    PortRecorder* recorder() const { return m_recorder; }

signals:
    // Raised on the control's thread for each event; read commEvent() inside the handler.
    void onComm();
    // The device took transmit bytes: outBufferCount() went down. Raised from the event loop.
    void outputTaken();
    // The open port lost its device (unplugged, hung up, a read or write that fails for good):
    // the port is closed already, and reason says why in a few words.
    void deviceLost(const QString& reason);

protected:
    PortRecorder* m_recorder = nullptr;
};

// Reads the modem status word of the open port with this handle, as a CommID gave it.
// Returns false (status untouched) when no open port has the handle.
bool GetCommModemStatus(qint32 handle, qint32& status);

// Creates the serial components of new controls. The default makes device ports (real ttys
// through ComPortMap); tests install a creator of virtual ports.
using SerialPortFactory = ComponentFactory<SerialPort>;
template <>
std::unique_ptr<SerialPort> ComponentFactory<SerialPort>::makeDefault();

} // namespace corvanet
