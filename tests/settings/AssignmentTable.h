/*
 * Declares the single table of values that every settings door is tested against, along with what
 * each value must become. A Row pairs a value with the kind of setting it goes into and an
 * Outcome: whether the value is accepted and, if so, the value and type the setting then holds.
 * Some rows differ when the text is typed into a dialog, which reads only the number at the start
 * of its text. typedOutcome returns that dialog result, or the assigned result when the row gives
 * none. Rows builds the vector once and returns the same reference on every call.
 */
#pragma once

// The one table of values given to settings and what must come of them. Every door into a
// setting (Qt's property system, the SetProperty methods, loading, the Net Settings page, the
// dialogs) is tested against these rows, so the doors cannot drift apart.

#include "settings/PortColumns.h"
#include "support/RowName.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace assignment {

using testsupport::PrintTo; // gtest prints table rows by name

using corvanet::CellType;

// The default Outcome is a refusal. Tests compare stored against the setting's value, and compare
// the type as well, so Stores(7) means an int.
struct Outcome {
    bool accepted = false;
    QVariant stored; // the setting's value afterwards, in its type; unchanged when refused
};

// Marks a value as accepted and stored. The QVariant's type is part of the expectation, so the
// type of the literal passed in matters.
inline Outcome Stores(QVariant value)
{
    return Outcome {true, std::move(value)};
}
// A refusal leaves stored invalid. Tests check a refusal against the value held before the write,
// not against this field.
inline const Outcome kRefused {false, QVariant()};

// One case of the table. name is the text gtest uses to name the test, through RowName and
// PrintTo.
struct Row {
    const char* name;
    CellType kind; // the type of the setting the value goes to
    QVariant value;
    Outcome assigned;            // through every door that assigns a value
    // Typed into a dialog, where it differs: a dialog reads the number at the start of its text.
    std::optional<Outcome> typed = std::nullopt;
    // Example: "80x" is refused through assignment, but a dialog stores 80. "3.5" has no typed
    // outcome, so a dialog expects the assigned 4.
    Outcome typedOutcome() const { return typed.value_or(assigned); }
};

// The static vector is built on the first call and lives for the whole process, so ValuesIn can
// copy rows from it at instantiation.
inline const std::vector<Row>& Rows()
{
    using L = qlonglong;
    // A quiet NaN is refused in every kind: number, flag and text.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Doubles go to numbers rounded half to even: 2.5 becomes 2, 3.5 becomes 4, -2.5 becomes -2.
    // 2147483647.5 rounds to 2147483648, which is past the 32-bit maximum, so it is refused. The
    // lowest row is written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
    // The byte row gives its length, 4, so the embedded zero byte is kept rather than ending the
    // string.
    static const std::vector<Row> rows = {
        // Into a 32-bit number.
        {"NumberFromDoublePast32Bits", CellType::Number, 3e9, kRefused},
        {"NumberFromLongLongPast32Bits", CellType::Number, L(4294967299LL), kRefused},
        {"NumberFromUIntPast32Bits", CellType::Number, 4294967295u, kRefused},
        {"NumberFromUnsignedInRange", CellType::Number, qulonglong(7), Stores(7)},
        {"NumberFromLowestLongLong", CellType::Number, L(-2147483648LL), Stores(qint32(-2147483647 - 1))},
        {"NumberFromHighestInt", CellType::Number, 2147483647, Stores(2147483647)},
        {"NumberFromDoubleTieGoesDownToEven", CellType::Number, 2.5, Stores(2)},
        {"NumberFromDoubleTieToEvenFour", CellType::Number, 4.5, Stores(4)},
        {"NumberFromDoubleHalf", CellType::Number, 0.5, Stores(0)},
        {"NumberFromNegativeDoubleTie", CellType::Number, -2.5, Stores(-2)},
        {"NumberFromDoubleTieGoesUpToEven", CellType::Number, 3.5, Stores(4)},
        {"NumberFromDoubleRoundingPast32Bits", CellType::Number, 2147483647.5, kRefused},
        {"NumberFromNaN", CellType::Number, nan, kRefused},
        {"NumberFromFractionText", CellType::Number, QString("3.5"), Stores(4)},
        {"NumberFromTieText", CellType::Number, QString("2.5"), Stores(2)},
        {"NumberFromExponentText", CellType::Number, QString("1e3"), Stores(1000)},
        {"NumberFromTextWithSpaces", CellType::Number, QString(" 42 "), Stores(42)},
        {"NumberFromNegativeText", CellType::Number, QString("-17"), Stores(-17)},
        {"NumberFromTextPast32Bits", CellType::Number, QString("99999999999"), kRefused},
        {"NumberFromLetters", CellType::Number, QString("abc"), kRefused, Stores(0)},
        {"NumberFromTextWithTrailingLetters", CellType::Number, QString("80x"), kRefused, Stores(80)},
        {"NumberFromEmptyText", CellType::Number, QString(""), kRefused, Stores(0)},
        {"NumberFromBytes", CellType::Number, QByteArray("-17"), Stores(-17)},
        {"NumberFromFlag", CellType::Number, true, kRefused},
        {"NumberFromList", CellType::Number, QStringList {"1"}, kRefused},
        {"NumberFromNoValue", CellType::Number, QVariant(), kRefused},

        // Into a flag.
        {"FlagFromWord", CellType::Flag, QString("abc"), kRefused},
        {"FlagFromNo", CellType::Flag, QString("no"), kRefused},
        {"FlagFromOff", CellType::Flag, QString("off"), kRefused},
        {"FlagFromFalseWithLeadingSpace", CellType::Flag, QString(" false"), Stores(false)},
        {"FlagFromFalseWithTrailingSpace", CellType::Flag, QString("False "), Stores(false)},
        {"FlagFromZeroFractionText", CellType::Flag, QString("0.0"), Stores(false)},
        {"FlagFromTrueInMixedCase", CellType::Flag, QString("tRuE"), Stores(true)},
        {"FlagFromNumberText", CellType::Flag, QString("-1"), Stores(true)},
        {"FlagFromEmptyText", CellType::Flag, QString(""), kRefused},
        {"FlagFromBytes", CellType::Flag, QByteArray("TRUE"), Stores(true)},
        {"FlagFromZero", CellType::Flag, 0, Stores(false)},
        {"FlagFromTwo", CellType::Flag, 2, Stores(true)},
        {"FlagFromLongLongPast32Bits", CellType::Flag, L(4294967296LL), Stores(true)},
        {"FlagFromDoubleHalf", CellType::Flag, 0.5, Stores(true)},
        {"FlagFromDoubleZero", CellType::Flag, 0.0, Stores(false)},
        {"FlagFromNaN", CellType::Flag, nan, kRefused},
        {"FlagFromFlag", CellType::Flag, true, Stores(true)},
        {"FlagFromList", CellType::Flag, QStringList {"True"}, kRefused},
        {"FlagFromNoValue", CellType::Flag, QVariant(), kRefused},

        // Into a text.
        {"TextFromBytesKeptByteForByte", CellType::Text, QByteArray("\xE9\x80\x00" "A", 4),
         Stores(QString::fromLatin1("\xE9\x80\x00" "A", 4))},
        {"TextFromListOfTwo", CellType::Text, QStringList {"a", "b"}, kRefused},
        {"TextFromListOfOne", CellType::Text, QStringList {"a"}, kRefused},
        {"TextFromTrue", CellType::Text, true, Stores(QString("True"))},
        {"TextFromFalse", CellType::Text, false, Stores(QString("False"))},
        {"TextFromInt", CellType::Text, 42, Stores(QString("42"))},
        {"TextFromLongLong", CellType::Text, L(-5000000000LL), Stores(QString("-5000000000"))},
        {"TextFromDoubleFraction", CellType::Text, 2.5, Stores(QString("2.5"))},
        {"TextFromWholeDouble", CellType::Text, 3e9, Stores(QString("3000000000"))},
        {"TextFromNaN", CellType::Text, nan, kRefused},
        {"TextKeptAsGiven", CellType::Text, QString(" any text "), Stores(QString(" any text "))},
        {"TextEmpty", CellType::Text, QString(""), Stores(QString(""))},
        {"TextFromNoValue", CellType::Text, QVariant(), kRefused},
    };
    // Callers hold this reference; the rows are never changed after construction.
    return rows;
}

} // namespace assignment
