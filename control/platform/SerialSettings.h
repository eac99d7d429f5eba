#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>

struct termios;

namespace corvanet {

// A serial line's settings as one value: speed, parity, data bits, stop bits and flow control.
// Every outside form of them converts here, each in one function pair:
// - the control's words: the settings text "speed,parity,data,stop" (e.g. "115200,N,8,1") and
//   the handshaking number (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both);
// - termios, the attributes of a tty;
// - QSerialPort's enums.
// The COM-PORT-OPTION values of RFC 2217 convert in rfc2217/ComPortLine.h, beside the Telnet
// names this layer cannot see.
//
// A value takes whatever its settings are set to; whether a port can actually run a setting
// (4 data bits, an odd speed) is for the port to decide.
class SerialSettings {
public:
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };
    enum class Flow { None, XonXoff, RtsCts, RtsCtsAndXonXoff };

    // 9600 bit/s, no parity, 8 data bits, 1 stop bit, no flow control: what a new port starts with.
    SerialSettings() = default;

    // --- The control's words ---

    // Parses "speed,parity,data,stop": speed a positive decimal number, parity one of the letters
    // N, E, O, M, S (any case), data bits 4 to 8, stop bits "1", "1.5" or "2". Blanks around a
    // field are ignored. The text carries no flow control: the result has none. Returns nothing
    // for any other text and, when `error` is given, leaves there a sentence naming the faulty
    // field.
    static std::optional<SerialSettings> parse(const QString& text, QString* error = nullptr);

    // The canonical text, e.g. "115200,N,8,1" (parity letter in upper case); flow is not in it.
    QString toString() const;
    // The stop-bits field of the text: "1", "1.5" or "2".
    static QString stopBitsText(StopBits stopBits);

    // The flow control a handshaking number names; nothing outside 0 to 3.
    static std::optional<Flow> flowOfHandshaking(int handshaking);
    static int handshakingOf(Flow flow);

    // --- termios ---
    //
    // The speed is the output speed's Bnnn code; data bits are CSIZE (CS5 to CS8), parity PARENB
    // with PARODD and CMSPAR (mark: CMSPAR with PARODD, space: CMSPAR alone); flow control is
    // CRTSCTS for RTS/CTS and IXON with IXOFF for XON/XOFF (either of the two reads as XON/XOFF).
    // termios has no 1.5 stop bits: they go as its two-stop-bit setting CSTOPB, which 16550-class
    // UARTs send as 1.5 stop bits on 5-bit words; CSTOPB reads back as 2 stop bits.

    // The settings `attributes` hold. B0 (hang up) and codes without a standard speed carry no
    // speed of their own: `speedWithoutCode` is taken for them.
    static SerialSettings fromTermios(const termios& attributes, qint32 speedWithoutCode);
    // Writes every setting into `attributes`, leaving their other flags alone. Returns false and
    // leaves `attributes` as they were when termios has no word for one: 4 data bits, or a
    // speed without a Bnnn code.
    bool toTermios(termios& attributes) const;
    // Writes the flow-control flags alone.
    static void flowToTermios(Flow flow, termios& attributes);

    // --- QSerialPort ---
    //
    // The speed is the baud rate as it is. QSerialPort has no data-bit value below 5. It drives
    // termios here and refuses OneAndHalfStop: 1.5 stop bits go as TwoStop, as they go to termios
    // (OneAndHalfStop still reads as 1.5). RTS/CTS with XON/XOFF goes as HardwareControl, the one
    // kind of flow control QSerialPort sets at a time; its XON/XOFF half is for flowToTermios.

    static std::optional<QSerialPort::DataBits> toQtDataBits(int dataBits);
    static int fromQt(QSerialPort::DataBits dataBits);
    static QSerialPort::Parity toQt(Parity parity);
    static Parity fromQt(QSerialPort::Parity parity);
    static QSerialPort::StopBits toQt(StopBits stopBits);
    static StopBits fromQt(QSerialPort::StopBits stopBits);
    static QSerialPort::FlowControl toQt(Flow flow);
    static Flow fromQt(QSerialPort::FlowControl flow);

    // --- The settings one by one ---

    qint32 speed() const { return m_speed; }
    Parity parity() const { return m_parity; }
    int dataBits() const { return m_dataBits; }
    StopBits stopBits() const { return m_stopBits; }
    Flow flow() const { return m_flow; }

    void setSpeed(qint32 speed) { m_speed = speed; }
    void setParity(Parity parity) { m_parity = parity; }
    void setDataBits(int dataBits) { m_dataBits = dataBits; }
    void setStopBits(StopBits stopBits) { m_stopBits = stopBits; }
    void setFlow(Flow flow) { m_flow = flow; }

    friend bool operator==(const SerialSettings&, const SerialSettings&) = default;

private:
    qint32 m_speed = 9600;
    Parity m_parity = Parity::None;
    int m_dataBits = 8;
    StopBits m_stopBits = StopBits::One;
    Flow m_flow = Flow::None;
};

} // namespace corvanet
