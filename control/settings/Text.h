#pragma once

#include "protocol/Conversions.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace corvanet {

// Every character on the wire is one byte; where the control holds text it converts byte for
// byte (Latin-1), so any byte 0x00..0xFF survives a round trip.
inline std::string ToWire(const QString& text)
{
    return text.toLatin1().toStdString();
}
inline QString FromWire(std::string_view bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}
inline QByteArray ToBytes(const QString& text)
{
    return text.toLatin1();
}
inline QString FromBytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes);
}

// The field-text conversions, on the control's texts.
inline std::optional<qint32> TextToNumber(const QString& text)
{
    return protocol::TextToNumber(ToWire(text));
}
inline std::optional<bool> TextToFlag(const QString& text)
{
    return protocol::TextToFlag(ToWire(text));
}
inline QString NumberToText(qint64 number)
{
    return FromWire(protocol::NumberToText(number));
}
inline QString FlagToText(bool flag)
{
    return flag ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace corvanet
