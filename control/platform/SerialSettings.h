#pragma once

#include <QString>

#include <optional>

namespace corvanet {

// Line settings of a serial port, parsed once from the text "speed,parity,data,stop", for
// example "115200,N,8,1". The parser accepts everything the syntax allows; whether a port can
// actually run a setting (4 data bits, 1.5 stop bits, an odd speed) is for the port to decide.
class SerialSettings {
public:
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };

    // 9600 bit/s, no parity, 8 data bits, 1 stop bit: what a new port starts with.
    SerialSettings() = default;

    // Parses "speed,parity,data,stop": speed a positive decimal number, parity one of the letters
    // N, E, O, M, S (any case), data bits 4 to 8, stop bits "1", "1.5" or "2". Blanks around a
    // field are ignored. Returns nothing for any other text and, when `error` is given, leaves
    // there a sentence naming the faulty part.
    static std::optional<SerialSettings> parse(const QString& text, QString* error = nullptr);

    // The canonical text, e.g. "115200,N,8,1" (parity letter in upper case).
    QString toString() const;

    qint32 speed() const { return m_speed; }
    Parity parity() const { return m_parity; }
    int dataBits() const { return m_dataBits; }
    StopBits stopBits() const { return m_stopBits; }

    friend bool operator==(const SerialSettings&, const SerialSettings&) = default;

private:
    qint32 m_speed = 9600;
    Parity m_parity = Parity::None;
    int m_dataBits = 8;
    StopBits m_stopBits = StopBits::One;
};

} // namespace corvanet
