/*
 * Converts any QVariant given to a setting into that setting's type. ConvertForSetting unwraps a
 * variant nested in a variant and classifies the content by meta type into a Source. It then
 * dispatches on the target CellType to ToNumber, ToFlag or ToText. Each of these returns a
 * SettingValue that holds either a valid value or an error explaining the refusal. Texts are
 * handled as Latin-1 bytes and parsed with the protocol conversions. ConvertTypedNumber is the
 * lenient path for numbers typed into dialogs.
 */
#include "settings/SettingConversion.h"

#include "settings/Text.h"
#include "protocol/Conversions.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace corvanet {

namespace {

// What kind of value a QVariant holds, as far as the conversion cares.
enum class Source { Nothing, Text, Bytes, Signed, Unsigned, Floating, Flag, Other };

// Both an invalid variant and a null pointer map to Nothing, which ConvertForSetting refuses
// before any dispatch.
Source SourceOf(const QVariant& value)
{
    if (!value.isValid())
        return Source::Nothing;
    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
        return Source::Nothing;
    case QMetaType::QString:
    case QMetaType::QChar:
        return Source::Text;
    case QMetaType::QByteArray:
        return Source::Bytes;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Source::Signed;
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return Source::Unsigned;
    case QMetaType::Float:
    case QMetaType::Double:
        return Source::Floating;
    case QMetaType::Bool:
        return Source::Flag;
    default:
        return Source::Other;
    }
}

SettingValue Refused(const QString& error)
{
    // An invalid QVariant is what makes SettingValue::ok() false.
    return SettingValue {QVariant(), error};
}

SettingValue Converted(QVariant value)
{
    return SettingValue {std::move(value), QString()};
}

QString Described(const QVariant& value)
{
    // The meta type's name may be null, hence the fallback word "value".
    const char* name = value.metaType().name();
    return name ? QString::fromLatin1(name) : QStringLiteral("value");
}

// A text's characters as the control's bytes: QByteArray as it is, texts as Latin-1.
std::string BytesOf(const QVariant& value)
{
    // A QByteArray keeps its bytes unchanged; QString and QChar go through ToWire as Latin-1.
    if (value.metaType().id() == QMetaType::QByteArray)
        return value.toByteArray().toStdString();
    return ToWire(value.toString());
}

SettingValue NumberOrRange(std::optional<int32_t> number, const QString& given)
{
    // An empty optional means the number did not fit 32 bits, so the range message is given.
    if (!number)
        return Refused(NumberRangeMessage(given));
    return Converted(qint32(*number));
}

SettingValue ToNumber(const QVariant& value, Source source)
{
    // The bounds are held as qlonglong so that comparing a 64-bit value against them cannot
    // overflow.
    constexpr qlonglong kMin = std::numeric_limits<qint32>::min();
    constexpr qlonglong kMax = std::numeric_limits<qint32>::max();
    switch (source) {
    case Source::Signed: {
        const qlonglong n = value.toLongLong();
        // A LongLong of 3000000000 is refused, while -5 converts to -5.
        return n < kMin || n > kMax ? Refused(NumberRangeMessage(QString::number(n))) : Converted(qint32(n));
    }
    case Source::Unsigned: {
        const qulonglong n = value.toULongLong();
        // An unsigned value cannot be negative, so only the upper bound matters. 2147483648u is
        // refused.
        return n > qulonglong(kMax) ? Refused(NumberRangeMessage(QString::number(n))) : Converted(qint32(n));
    }
    case Source::Floating:
        return NumberOrRange(protocol::DoubleToNumber(value.toDouble()), QString::number(value.toDouble()));
    case Source::Text:
    case Source::Bytes: {
        const std::string text = BytesOf(value);
        // The first attempt accepts only a text that is wholly a number.
        if (const auto number = protocol::WholeTextToNumber(text))
            return Converted(qint32(*number));
        const QString quoted = QLatin1Char('"') + FromWire(text) + QLatin1Char('"');
        // The lenient parse distinguishes the two refusals. For "99999999999" it yields nothing,
        // which gives the range message. For "80x" it yields 80 and for "abc" it yields 0, and
        // both get "is not a number".
        if (!protocol::TextToNumber(text))
            return Refused(NumberRangeMessage(quoted)); // a number, but past 32 bits
        return Refused(QStringLiteral("%1 is not a number.").arg(quoted));
    }
    case Source::Flag:
        // A flag is refused as a number, even though numbers are accepted as flags.
        return Refused(QStringLiteral("A flag (%1) is not a number.").arg(FlagToText(value.toBool())));
    default:
        return Refused(QStringLiteral("A %1 is not a number.").arg(Described(value)));
    }
}

SettingValue ToFlag(const QVariant& value, Source source)
{
    switch (source) {
    case Source::Flag:
        return Converted(value.toBool());
    case Source::Signed:
    case Source::Unsigned:
        // Reading signed values through toULongLong still maps -1 to a nonzero value, and so to
        // true.
        return Converted(value.toULongLong() != 0);
    case Source::Floating: {
        const double d = value.toDouble();
        // NaN != 0.0 is true, so without this check NaN would become true; infinities do become
        // true.
        return std::isnan(d) ? Refused(QStringLiteral("NaN is not a flag.")) : Converted(d != 0.0);
    }
    case Source::Text:
    case Source::Bytes: {
        const std::string text = BytesOf(value);
        const auto flag = protocol::TextToFlag(text);
        if (!flag)
            return Refused(QStringLiteral("\"%1\" is not a flag: use True, False or a number.").arg(FromWire(text)));
        return Converted(*flag);
    }
    default:
        return Refused(QStringLiteral("A %1 is not a flag.").arg(Described(value)));
    }
}

// A double's text: decimal digits when it is whole, else its shortest exact form.
QString DoubleText(double d)
{
    // Below 9e15 a whole double converts to qint64 exactly, so 3e9 prints as "3000000000" rather
    // than in exponent form.
    if (std::trunc(d) == d && std::fabs(d) < 9.0e15)
        return NumberToText(qint64(d));
    return QLocale::c().toString(d, 'g', QLocale::FloatingPointShortest);
}

SettingValue ToText(const QVariant& value, Source source)
{
    switch (source) {
    case Source::Text:
        return Converted(value.toString());
    case Source::Bytes:
        return Converted(FromBytes(value.toByteArray()));
    case Source::Flag:
        return Converted(FlagToText(value.toBool()));
    case Source::Signed:
        return Converted(NumberToText(value.toLongLong()));
    case Source::Unsigned:
        // Unsigned values use QString::number because NumberToText takes a qint64, which cannot
        // hold values above its maximum.
        return Converted(QString::number(value.toULongLong()));
    case Source::Floating: {
        const double d = value.toDouble();
        if (!std::isfinite(d))
            return Refused(QStringLiteral("%1 has no text form.").arg(d));
        return Converted(DoubleText(d));
    }
    default:
        return Refused(QStringLiteral("A %1 has no single text form.").arg(Described(value)));
    }
}

} // namespace

SettingValue ConvertForSetting(CellType type, const QVariant& given)
{
    // A variant handed over inside a variant (a QVariant-typed argument) is taken for its content.
    const QVariant& value = given.metaType() == QMetaType::fromType<QVariant>() ? *static_cast<const QVariant*>(given.constData()) : given;
    const Source source = SourceOf(value);
    if (source == Source::Nothing)
        return Refused(QStringLiteral("No value was given."));
    switch (type) {
    case CellType::Number:
        return ToNumber(value, source);
    case CellType::Flag:
        return ToFlag(value, source);
    case CellType::Text:
        return ToText(value, source);
    }
    // Reached only for a CellType value outside its three enumerators.
    return Refused(QStringLiteral("Unknown setting type."));
}

SettingValue ConvertTypedNumber(const QString& text)
{
    // The text is shown in quotes in the range message, as "abc" would be.
    return NumberOrRange(TextToNumber(text), QLatin1Char('"') + text + QLatin1Char('"'));
}

QString NumberRangeMessage(const QString& what)
{
    return QStringLiteral("%1 is not a number from -2147483648 to 2147483647.").arg(what);
}

} // namespace corvanet
