#include "platform/SerialSettings.h"

#include <QStringList>

#include <limits>

namespace corvanet {

namespace {

struct ParityLetter {
    QChar letter;
    SerialSettings::Parity parity;
};

constexpr ParityLetter kParityLetters[] = {
    {u'N', SerialSettings::Parity::None}, {u'E', SerialSettings::Parity::Even},
    {u'O', SerialSettings::Parity::Odd},  {u'M', SerialSettings::Parity::Mark},
    {u'S', SerialSettings::Parity::Space},
};

bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

bool isDecimal(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

std::optional<SerialSettings> SerialSettings::parse(const QString& text, QString* error)
{
    const QStringList fields = text.split(u',');
    if (fields.size() != 4) {
        fail(error, QStringLiteral("settings \"%1\" must have four fields: speed,parity,data,stop")
                        .arg(text));
        return std::nullopt;
    }
    const QString speedText = fields[0].trimmed();
    const QString parityText = fields[1].trimmed();
    const QString dataText = fields[2].trimmed();
    const QString stopText = fields[3].trimmed();

    SerialSettings result;

    // Digits only: no sign, no blanks inside, no hexadecimal.
    bool ok = isDecimal(speedText);
    const qint64 speed = ok ? speedText.toLongLong(&ok) : 0;
    if (!ok || speed <= 0 || speed > std::numeric_limits<qint32>::max()) {
        fail(error, QStringLiteral("speed \"%1\" is not a positive whole number of bits per second")
                        .arg(speedText));
        return std::nullopt;
    }
    result.m_speed = qint32(speed);

    const ParityLetter* found = nullptr;
    if (parityText.size() == 1) {
        for (const ParityLetter& entry : kParityLetters) {
            if (entry.letter == parityText[0].toUpper())
                found = &entry;
        }
    }
    if (!found) {
        fail(error, QStringLiteral("parity \"%1\" is not one of N, E, O, M, S").arg(parityText));
        return std::nullopt;
    }
    result.m_parity = found->parity;

    const int dataBits = isDecimal(dataText) ? dataText.toInt() : 0; // 0 also when too long
    if (dataBits < 4 || dataBits > 8) {
        fail(error, QStringLiteral("data bits \"%1\" must be 4 to 8").arg(dataText));
        return std::nullopt;
    }
    result.m_dataBits = dataBits;

    if (stopText == u"1") {
        result.m_stopBits = StopBits::One;
    } else if (stopText == u"1.5") {
        result.m_stopBits = StopBits::OneAndHalf;
    } else if (stopText == u"2") {
        result.m_stopBits = StopBits::Two;
    } else {
        fail(error, QStringLiteral("stop bits \"%1\" must be 1, 1.5 or 2").arg(stopText));
        return std::nullopt;
    }
    return result;
}

QString SerialSettings::toString() const
{
    QChar letter = u'N';
    for (const ParityLetter& entry : kParityLetters) {
        if (entry.parity == m_parity)
            letter = entry.letter;
    }
    const char* stop = m_stopBits == StopBits::One          ? "1"
                       : m_stopBits == StopBits::OneAndHalf ? "1.5"
                                                            : "2";
    return QStringLiteral("%1,%2,%3,%4").arg(m_speed).arg(letter).arg(m_dataBits).arg(QLatin1StringView(stop));
}

} // namespace corvanet
