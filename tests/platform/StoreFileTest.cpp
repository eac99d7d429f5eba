// The file-backed property store: what is saved comes back unchanged, a bad file is reported
// with its line, and saving replaces the file in one step.

#include "corvanet/FilePropertyStore.h"
#include "support/RowName.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using corvanet::FilePropertyStore;
using corvanet::StoreError;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// Builds the 256 characters with codes 0 to 255 in order, control characters such as NUL, CR and
// LF included, so one round trip shows that every one of them survives escaping and reading back.
QString latin1AllCharacters()
{
    QString text;
    for (int i = 0; i < 256; ++i)
        text.append(QChar(char16_t(i)));
    return text;
}

// ASSERT_TRUE in a void helper only leaves this helper on failure, so the calling test goes on.
// The QFile closes when it goes out of scope, so the bytes are on disk before the caller opens the
// store.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A file that cannot be opened reads as an empty array, so a missing file makes the callers'
// searches fail instead of erroring.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test gets its own empty temporary folder, removed with the fixture. path() names a file in
// it that exists only once a test writes it or calls save().
class StoreFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath(QStringLiteral("control.props")); }

    QTemporaryDir dir;
};

struct RoundTripCase {
    const char* name;
    QString key;
    QVariant value;
};

class StoreFileRoundTrip : public StoreFileTest, public ::testing::WithParamInterface<RoundTripCase> {};

// The rows' value is saved between two other entries. If an escape runs past its own line, it
// damages a neighbour, and the count of 3 catches an entry that was split or swallowed.
TEST_P(StoreFileRoundTrip, SavedEntryLoadsWithTheSameValueAndType)
{
    const RoundTripCase& row = GetParam();
    {
        // The inner block ends this store before the next one reads the file, so the loaded values
        // can come only from what save() wrote.
        FilePropertyStore store(path());
        store.setEntry(QStringLiteral("before"), qint32(1));
        store.setEntry(row.key, row.value);
        store.setEntry(QStringLiteral("~after"), true);
        store.save();
    }
    FilePropertyStore loaded(path());
    ASSERT_EQ(loaded.entries().size(), 3);
    // entries() is keyed in lower case, so the row key is lowered before the lookup.
    const QVariant value = loaded.entries().value(row.key.toLower());
    // The type is checked on its own so that, for example, the Int16 row fails if it comes back as
    // some other integer type.
    EXPECT_EQ(value.typeId(), row.value.typeId());
    EXPECT_EQ(value, row.value);
    EXPECT_EQ(loaded.entries().value(QStringLiteral("~after")), QVariant(true));
}

// The rows cover text that clashes with the file's own syntax (line breaks, equals signs, quotes,
// hashes, backslashes, edge spaces), characters beyond one byte, a lone UTF-16 surrogate, a key
// holding the separator and comment sign, and the smallest int32 and int16 values.
INSTANTIATE_TEST_SUITE_P(
    Store, StoreFileRoundTrip,
    ::testing::Values(
        RoundTripCase{"AllCharacters0To255", QStringLiteral("txdata1"), latin1AllCharacters()},
        RoundTripCase{"LineBreaks", QStringLiteral("txdata2"), QStringLiteral("AT\r\nATZ\n\r\n")},
        RoundTripCase{"EqualsQuotesAndHashes", QStringLiteral("txdata3"), QStringLiteral("a = \"b\" # c \\x41 \\")},
        RoundTripCase{"LeadingAndTrailingSpaces", QStringLiteral("txdata4"), QStringLiteral("  padded\t ")},
        RoundTripCase{"EmptyText", QStringLiteral("hostremote"), QString()},
        RoundTripCase{"BeyondLatin1", QStringLiteral("txdata5"), QStringLiteral("Grüße ✓ \U0001D11E")},
        RoundTripCase{"LoneSurrogate", QStringLiteral("txdata6"), QString(QChar(char16_t(0xD800)))},
        RoundTripCase{"KeyWithSpacesEqualsAndHash", QStringLiteral("# odd = key "), QStringLiteral("v")},
        RoundTripCase{"Int32Extreme", QStringLiteral("portlocal"), QVariant(qint32(-2147483647 - 1))},
        RoundTripCase{"Int16", QStringLiteral("comport2"), QVariant::fromValue(qint16(-32768))},
        RoundTripCase{"BoolFalse", QStringLiteral("setdtr1"), QVariant(false)},
        RoundTripCase{"Double", QStringLiteral("inputbuffer1"), QVariant(2.5)},
        RoundTripCase{"ContainerExtent", QStringLiteral("_extentx"), QVariant(qint32(847))}),
    testsupport::RowName());

TEST_F(StoreFileTest, MissingFileIsAnEmptyStoreAndSaveCreatesAReadableFile)
{
    FilePropertyStore store(path());
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_FALSE(QFile::exists(path())) << "nothing is written before save()";

    // 3 differs from the default 2, so it is recorded. It is saved with the value's type, int32,
    // not the default's int16.
    store.writeProperty(QStringLiteral("ComPort1"), qint32(3), QVariant::fromValue(qint16(2)));
    store.writeProperty(QStringLiteral("Parity1"), QStringLiteral("Even"), QStringLiteral("None"));
    store.save();

    const QByteArray text = readFile(path());
    EXPECT_NE(text.indexOf("comport1 = int32:3\n"), -1) << text.constData();
    EXPECT_NE(text.indexOf("parity1 = string:\"Even\"\n"), -1) << text.constData();
}

TEST_F(StoreFileTest, HandWrittenFileWithCommentsMixedCaseAndWindowsLineEndsLoads)
{
    // The text mixes a comment, a blank line, leading spaces, spaces around '=' and after the
    // type's colon, one entry with no spaces, and CRLF endings. All of these must load as two
    // entries.
    writeFile(path(), "# saved by hand\r\n\r\n  ComPort10 = int32: 11 \r\nHostRemote=string:\"10.0.0.2\"\r\n");
    FilePropertyStore store(path());
    // The default passed is a plain int, yet the stored int32 comes back, so the loaded value
    // keeps its saved type.
    EXPECT_EQ(store.readProperty(QStringLiteral("comport10"), 0), QVariant(qint32(11)));
    EXPECT_EQ(store.readProperty(QStringLiteral("HOSTREMOTE"), QString()), QVariant(QStringLiteral("10.0.0.2")));
    EXPECT_EQ(store.entries().size(), 2);
}

// Removing "a" and saving again must drop it from the file rather than add to it. The listing
// includes hidden files, so any other file left beside the store would show.
TEST_F(StoreFileTest, SaveReplacesTheWholeFileAndLeavesNoOtherFile)
{
    FilePropertyStore store(path());
    store.setEntry(QStringLiteral("a"), qint32(1));
    store.setEntry(QStringLiteral("b"), qint32(2));
    store.save();
    store.removeEntry(QStringLiteral("a"));
    store.save();

    FilePropertyStore loaded(path());
    EXPECT_EQ(loaded.entries(), store.entries());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("control.props")});
}

// The folder "missing" is never created, so save() must throw StoreError and leave no file behind.
TEST_F(StoreFileTest, SaveIntoAMissingFolderFailsAndWritesNothing)
{
    const QString nowhere = dir.filePath(QStringLiteral("missing/control.props"));
    FilePropertyStore store(nowhere);
    store.setEntry(QStringLiteral("a"), qint32(1));
    EXPECT_THROW(store.save(), StoreError);
    EXPECT_FALSE(QFile::exists(nowhere));
}

struct MalformedCase {
    const char* name;
    QByteArray text;
    // The line where loading must stop, counted from 1, with comment and blank lines counted.
    int line;
};

class StoreFileMalformed : public StoreFileTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(StoreFileMalformed, IsRefusedNamingTheFileAndLine)
{
    const MalformedCase& row = GetParam();
    writeFile(path(), row.text);
    // Loading happens in the constructor, so FAIL() is reached only if it returns. Any exception
    // other than StoreError escapes the catch and fails the test.
    try {
        FilePropertyStore store(path());
        FAIL() << "a malformed file loaded";
    } catch (const StoreError& e) {
        const QString message = QString::fromStdString(e.what());
        EXPECT_TRUE(message.startsWith(path() + QStringLiteral(":%1: ").arg(row.line))) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreFileMalformed,
    ::testing::Values(MalformedCase{"NoEqualsSign", "# comment\nportlocal int32:5\n", 2},
                      MalformedCase{"NoType", "a = 5\n", 1},
                      MalformedCase{"UnknownType", "a = float:1.5\n", 1},
                      MalformedCase{"UnquotedText", "a = bool:true\nb = string:abc\n", 2},
                      MalformedCase{"UnclosedQuote", "a = string:\"abc\n", 1},
                      MalformedCase{"TextAfterClosingQuote", "a = string:\"abc\" x\n", 1},
                      MalformedCase{"UnknownEscape", "a = string:\"\\q\"\n", 1},
                      MalformedCase{"ShortHexEscape", "a = string:\"\\x4\"\n", 1},
                      MalformedCase{"Int16OutOfRange", "a = int16:40000\n", 1},
                      MalformedCase{"NotANumber", "a = int32:12ab\n", 1},
                      MalformedCase{"BoolNotTrueOrFalse", "a = bool:yes\n", 1},
                      MalformedCase{"EmptyKey", " = bool:true\n", 1},
                      MalformedCase{"DuplicateKeyInOtherCase", "A = bool:true\na = bool:false\n", 2},
                      MalformedCase{"InvalidUtf8", "a = int32:1\n\nb = string:\"\xff\"\n", 3}),
    testsupport::RowName());

} // namespace
