#pragma once

#include "settings/PortColumns.h"

#include <QString>
#include <QVariant>

namespace corvanet {

// The one conversion of a value given to a setting, whatever door it comes through: Qt's
// property system (QObject::setProperty, QMetaProperty::write, script and QML hosts, generic
// property editors), the typed C++ setters, the SetProperty methods, loading from a store and
// the Net Settings page. A value that does not convert is refused: nothing is stored.
//
// Into a number (32-bit signed):
//   - integers of any width and signedness: their value, refused outside 32 bits (nothing wraps);
//   - doubles and floats: rounded to the nearest whole number, ties to even (2.5 gives 2,
//     3.5 gives 4, -2.5 gives -2), refused when not finite or outside 32 bits after rounding;
//   - texts (QString, QChar, QByteArray read byte for byte): the whole text, spaces around it
//     allowed, must be a number ("3.5" gives 4, "1e3" gives 1000); "abc", "80x" and "" are
//     refused. Rounding and range are those of the integers above.
// Into a flag:
//   - flags as they are; numbers: 0 is false, anything else true (NaN is refused);
//   - texts: TextToFlag, "True"/"False" in any letter case or a number, spaces around allowed
//     (" false", "False " and "0.0" give false; "abc", "no", "off" and "" are refused).
// Into a text:
//   - QString as it is; QByteArray byte for byte (Latin-1), so every byte 0x00..0xFF is kept;
//     QChar as a one-character text;
//   - flags as "True" and "False"; integers in decimal; doubles in decimal when whole (3e9 gives
//     "3000000000"), otherwise in their shortest exact form ("2.5"); non-finite doubles are
//     refused.
// Refused everywhere: no value (an invalid QVariant or a null pointer), a flag given to a number,
// lists and maps (QStringList {"a", "b"} has no single text form) and any other type.
struct SettingValue {
    QVariant value; // in the setting's type (QString, qint32 or bool); invalid when refused
    QString error;  // why the value was refused

    bool ok() const { return value.isValid(); }
};

SettingValue ConvertForSetting(CellType type, const QVariant& given);

// A number typed into one of the control's dialogs: the number at the start of the text
// (TextToNumber: "80x" gives 80, a text without a number gives 0), refused when it does not
// fit 32 bits.
SettingValue ConvertTypedNumber(const QString& text);

// The message for a number that does not fit 32 bits, with what the user should type.
QString NumberRangeMessage(const QString& what);

} // namespace corvanet
