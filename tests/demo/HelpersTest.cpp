// The demo's small helpers: control-character names, the auto-send file reader, the system
// folder, the network settings launcher, the help window and the start-up sound.
#include "DemoSupport.h"

#include "AutoSendFileReader.h"
#include "ControlCharacterNames.h"
#include "HelpWindow.h"
#include "NetworkSettingsLauncher.h"
#include "Resources.h"
#include "StartupSound.h"
#include "SystemFolder.h"

#include "corvanet/Tarlink.h"

#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QTextBrowser>

#include "support/Wait.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

using namespace demotest;
using testsupport::PrintTo; // gtest prints table rows by name

// ---------------------------------------------------------------- control-character names

TEST(ControlCharacterNames, NameAllThirtyTwoCodesInOrder)
{
    // The names of codes 0 to 31 are joined with no separator, so one comparison checks every name
    // and their order at once; a missing or swapped name shifts the whole string.
    QStringList names;
    for (int code = 0; code < 32; ++code)
        names << pelmora::ControlCharacterName(code);
    EXPECT_EQ(names.join(QString()),
              QStringLiteral("<NUL><SOH><STX><ETX><EOT><ENQ><ACK><BEL><BS><HT><LF><VT><FF><CR><SO><SI>"
                             "<DLE><DC1><DC2><DC3><DC4><NAK><SYN><ETB><CAN><EM><SUB><ESC><FS><GS><RS><US>"));
}

// Codes just outside the range (-1 and 32), a printable letter, 127 and 255 all get an empty name.
TEST(ControlCharacterNames, NameNothingOutsideTheControlRange)
{
    for (int code : {-1, 32, 65, 127, 255})
        EXPECT_TRUE(pelmora::ControlCharacterName(code).isEmpty()) << code;
}

// One row of the display table: the row's name for gtest, the received text and what the console
// is expected to show for it.
struct DisplayCase {
    std::string name;
    QString received;
    QString shown;
};

class ReceiveDisplayText : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ReceiveDisplayText, ShowsNameOfLeadingControlCharacterElseWholeText)
{
    EXPECT_EQ(pelmora::ReceiveDisplayText(GetParam().received), GetParam().shown);
}

// Only a first character with a code from 0 to 31 is replaced, and then by its name alone,
// dropping the rest ("\rABC" shows "<CR>"); a control character later in the text, code 127, codes
// above 127 and the empty text pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReceiveDisplayText,
    ::testing::Values(DisplayCase {"CarriageReturnThenLetters", QStringLiteral("\rABC"), QStringLiteral("<CR>")},
                      DisplayCase {"NulThenLetters", QString(QChar(0)) + QStringLiteral("xy"), QStringLiteral("<NUL>")},
                      DisplayCase {"UnitSeparatorAlone", QString(QChar(31)), QStringLiteral("<US>")},
                      DisplayCase {"LettersThenCrLf", QStringLiteral("OK\r\n"), QStringLiteral("OK\r\n")},
                      DisplayCase {"SpaceFirst", QStringLiteral(" x"), QStringLiteral(" x")},
                      DisplayCase {"Code127First", QString(QChar(127)) + QStringLiteral("a"),
                                   QString(QChar(127)) + QStringLiteral("a")},
                      DisplayCase {"CodeAbove127First", QString(QChar(0xE9)) + QStringLiteral("t"),
                                   QString(QChar(0xE9)) + QStringLiteral("t")},
                      DisplayCase {"Empty", QString(), QString()}),
    testsupport::RowName());

// ---------------------------------------------------------------- the auto-send file reader

struct ItemsCase {
    // The row's name, the raw bytes of a file, and the items the reader must make of them.
    std::string name;
    QByteArray contents;
    QStringList items;
};

class AutoSendItems : public ::testing::TestWithParam<ItemsCase> {};

TEST_P(AutoSendItems, SplitsAtCommasAndLineEnds)
{
    EXPECT_EQ(pelmora::AutoSendFileReader::parse(GetParam().contents), GetParam().items);
}

// The rows fix the splitting rules: commas and any of CR, LF or CRLF end an item; blank lines give
// no item, but two commas or a trailing comma give an empty one; outer blanks and tabs are trimmed
// while inner ones stay; quotes protect commas and line ends, text after a closing quote is
// dropped, and an unclosed quote runs to the end; each byte becomes the character of the same
// code.
INSTANTIATE_TEST_SUITE_P(
    Rows, AutoSendItems,
    ::testing::Values(
        ItemsCase {"ThreeItemsFromTwoLines", "one, two\nthree\n", {"one", "two", "three"}},
        ItemsCase {"QuotedItemHoldsComma", "\"a,b\", c\r\n", {"a,b", "c"}},
        ItemsCase {"QuotedItemHoldsLineEnd", "\"x\ny\",z", {"x\ny", "z"}},
        ItemsCase {"EmptyFile", "", {}},
        ItemsCase {"OnlyLineEnds", "\r\n\n\r\n", {}},
        ItemsCase {"BlanksAndTabsTrimmed", "  x  ,\t y \t\n", {"x", "y"}},
        ItemsCase {"BlanksInsideKept", "AT Z, b c", {"AT Z", "b c"}},
        ItemsCase {"EmptyLinesHoldNothing", "a\n\n\nb", {"a", "b"}},
        ItemsCase {"TwoCommasHoldEmptyItem", "a,,b", {"a", "", "b"}},
        ItemsCase {"TrailingCommaHoldsEmptyItem", "a,\n", {"a", ""}},
        ItemsCase {"NoFinalLineEnd", "last", {"last"}},
        ItemsCase {"CarriageReturnLineEnds", "a\rb\r", {"a", "b"}},
        ItemsCase {"TextAfterClosingQuoteIgnored", "\"q\"junk,z", {"q", "z"}},
        ItemsCase {"UnclosedQuoteRunsToEnd", "\"open, end", {"open, end"}},
        ItemsCase {"NumbersStayAsWritten", "007, -1.50", {"007", "-1.50"}},
        ItemsCase {"HighBytesKeptOneForOne", "\xff\x80", {QString(QChar(0xFF)) + QChar(0x80)}}),
    testsupport::RowName());

// Reads item by item instead of through parse, and checks that next() past the end gives an empty
// string rather than repeating the last item.
TEST(AutoSendFileReader, GivesTheItemsOfAFileOneAtATime)
{
    ScopedSystemFolder folder;
    const QString file = folder.writeFile(QStringLiteral("data.txt"), "A,B\nC");
    pelmora::AutoSendFileReader reader;
    ASSERT_TRUE(reader.open(file));
    QStringList items;
    while (!reader.atEnd())
        items << reader.next();
    EXPECT_EQ(items, (QStringList {"A", "B", "C"}));
    EXPECT_TRUE(reader.next().isEmpty());
}

// A failed open leaves the reader at its end, so a loop like the one above stops at once.
TEST(AutoSendFileReader, RefusesAMissingFile)
{
    pelmora::AutoSendFileReader reader;
    EXPECT_FALSE(reader.open(QStringLiteral("/nonexistent/pelmora/data.txt")));
    EXPECT_TRUE(reader.atEnd());
}

// ---------------------------------------------------------------- the system folder

struct FolderCase {
    // The row's name, the file to create in the temporary system folder, the Windows-style path to
    // resolve, and whether it must resolve to that file.
    std::string name;
    QString fileOnDisk;   // empty: none
    QString windowsPath;
    bool found;
};

class SystemFolderResolve : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SystemFolderResolve, FindsTheFileByNameWithoutRegardToCase)
{
    // The folder is fresh for each row, so a file from one row never answers another.
    ScopedSystemFolder folder;
    if (!GetParam().fileOnDisk.isEmpty())
        folder.writeFile(GetParam().fileOnDisk, "x");
    const QString resolved = pelmora::SystemFolder::resolve(GetParam().windowsPath);
    if (GetParam().found)
        EXPECT_EQ(resolved, QDir(folder.path()).filePath(GetParam().fileOnDisk));
    else
        EXPECT_TRUE(resolved.isEmpty()) << resolved.toStdString();
}

// Only the last part of the Windows path counts, its case is ignored and either slash separates; a
// path ending in a separator names no file and resolves to nothing even though the folder holds a
// file.
INSTANTIATE_TEST_SUITE_P(
    Rows, SystemFolderResolve,
    ::testing::Values(
        FolderCase {"SameCase", "nws07.WAV", "C:\\Windows\\System\\nws07.WAV", true},
        FolderCase {"OtherCase", "BIGBIG.jpg", "c:\\windows\\system\\Bigbig.jpg", true},
        FolderCase {"ForwardSlashes", "client.jpg", "c:/windows/system/client.jpg", true},
        FolderCase {"Missing", "other.jpg", "c:\\windows\\system\\server.jpg", false},
        FolderCase {"NoFileName", "x.jpg", "c:\\windows\\system\\", false}),
    testsupport::RowName());

// Both names exist side by side, so this needs a file system that tells case apart; resolve must
// pick the exact spelling, not just the first match.
TEST(SystemFolder, PrefersTheExactNameOverAnotherCase)
{
    ScopedSystemFolder folder;
    folder.writeFile(QStringLiteral("CLIENT.JPG"), "upper");
    folder.writeFile(QStringLiteral("client.jpg"), "exact");
    EXPECT_EQ(QFileInfo(pelmora::SystemFolder::resolve(QStringLiteral("c:\\windows\\system\\client.jpg"))).fileName(),
              QStringLiteral("client.jpg"));
}

// With the variable unset the folder is the "system" folder beside the executable; the old value
// is put back only when the variable had one.
TEST(SystemFolder, DefaultsToTheFolderNextToTheProgram)
{
    const QByteArray old = qgetenv("PELMORA_SYSTEM_DIR");
    qunsetenv("PELMORA_SYSTEM_DIR");
    EXPECT_EQ(pelmora::SystemFolder::directory(), QCoreApplication::applicationDirPath() + QStringLiteral("/system"));
    if (!old.isNull())
        qputenv("PELMORA_SYSTEM_DIR", old);
}

// ---------------------------------------------------------------- the network settings tool

// Puts fake tools into a folder of their own and makes it the only one on PATH.
class NetworkSettingsTool : public ::testing::Test {
protected:
    // PATH is replaced by the fake tools' folder alone, so the launcher's lookup sees only the
    // tools a test adds, and the override variable is cleared so that lookup is used.
    void SetUp() override
    {
        m_oldPath = qgetenv("PATH");
        m_oldSetting = qgetenv("PELMORA_NETWORK_SETTINGS");
        qunsetenv("PELMORA_NETWORK_SETTINGS");
        qputenv("PATH", m_bin.path().toLocal8Bit());
    }
    // Both variables are put back as they were before SetUp, the override one unset again when it
    // was unset.
    void TearDown() override
    {
        qputenv("PATH", m_oldPath);
        if (m_oldSetting.isNull())
            qunsetenv("PELMORA_NETWORK_SETTINGS");
        else
            qputenv("PELMORA_NETWORK_SETTINGS", m_oldSetting);
    }
    // Each fake tool is a shell script that exits at once; the owner execute bit is what lets a
    // PATH lookup count it as a program.
    QString addTool(const QString& name)
    {
        const QString file = QDir(m_bin.path()).filePath(name);
        QFile script(file);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit 0\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return file;
    }

    QTemporaryDir m_bin;
    QByteArray m_oldPath;
    QByteArray m_oldSetting;
};

// With both tools present the connection editor wins and is started with no arguments.
TEST_F(NetworkSettingsTool, PrefersTheConnectionEditor)
{
    const QString editor = addTool(QStringLiteral("nm-connection-editor"));
    addTool(QStringLiteral("gnome-control-center"));
    EXPECT_EQ(pelmora::NetworkSettingsLauncher::command(), QStringList {editor});
}

// The control centre alone is started with the "network" argument, which opens its network panel.
TEST_F(NetworkSettingsTool, FallsBackToTheControlCentreNetworkPanel)
{
    const QString centre = addTool(QStringLiteral("gnome-control-center"));
    EXPECT_EQ(pelmora::NetworkSettingsLauncher::command(), (QStringList {centre, QStringLiteral("network")}));
}

// No tool on PATH gives an empty command, and launch then reports failure instead of starting
// anything.
TEST_F(NetworkSettingsTool, DoesNothingWithoutATool)
{
    EXPECT_TRUE(pelmora::NetworkSettingsLauncher::command().isEmpty());
    EXPECT_FALSE(pelmora::NetworkSettingsLauncher::launch());
}

// The configured command overrides the editor found on PATH; its quoted argument comes back as one
// argument without the quotes, and because launch does not wait, the test polls for the file the
// command creates.
TEST_F(NetworkSettingsTool, StartsTheConfiguredCommandWithoutWaiting)
{
    addTool(QStringLiteral("nm-connection-editor"));
    QTemporaryDir scratch;
    const QString marker = QDir(scratch.path()).filePath(QStringLiteral("started"));
    qputenv("PELMORA_NETWORK_SETTINGS", QStringLiteral("/usr/bin/touch \"%1\"").arg(marker).toLocal8Bit());
    EXPECT_EQ(pelmora::NetworkSettingsLauncher::command(), (QStringList {"/usr/bin/touch", marker}));
    ASSERT_TRUE(pelmora::NetworkSettingsLauncher::launch());
    EXPECT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(marker); }));
}

// ---------------------------------------------------------------- help documents

TEST(HelpWindow, ShowsTheBuiltInDocumentAndReplacesItByTheNext)
{
    // The empty system folder makes the window fall back on the built-in documents; the ".hlp"
    // ending is dropped from the document's name.
    ScopedSystemFolder folder; // empty: the built-in documents serve
    pelmora::HelpWindow help;
    ASSERT_TRUE(help.showDocument(QStringLiteral("TARHELP.hlp")));
    EXPECT_EQ(help.documentName(), QStringLiteral("TARHELP"));
    EXPECT_TRUE(help.isVisible());
    EXPECT_TRUE(help.browser()->toPlainText().contains(QStringLiteral("Pelmora user guide")));

    // A second document replaces the first in the same window; the check that the guide's text is
    // gone proves it is not appended.
    ASSERT_TRUE(help.showDocument(QStringLiteral("OCXMANUAL.hlp")));
    EXPECT_EQ(help.documentName(), QStringLiteral("OCXMANUAL"));
    EXPECT_TRUE(help.browser()->toPlainText().contains(QStringLiteral("programming manual")));
    EXPECT_FALSE(help.browser()->toPlainText().contains(QStringLiteral("Pelmora user guide")));
}

// The local file differs from the asked name in case and ending (".HTML" for none), yet it is
// chosen over the built-in document, and its HTML title becomes the window title.
TEST(HelpWindow, PrefersADocumentOfTheSystemFolder)
{
    ScopedSystemFolder folder;
    const QString local = folder.writeFile(QStringLiteral("tarhelp.HTML"),
                                           "<html><head><title>Local</title></head><body>site notes</body></html>");
    pelmora::HelpWindow help;
    ASSERT_TRUE(help.showDocument(QStringLiteral("TARHELP")));
    EXPECT_EQ(help.documentPath(), local);
    EXPECT_EQ(help.windowTitle(), QStringLiteral("Local"));
    EXPECT_TRUE(help.browser()->toPlainText().contains(QStringLiteral("site notes")));
}

// An unknown name is refused and the window stays hidden.
TEST(HelpWindow, RefusesAnUnknownDocument)
{
    ScopedSystemFolder folder;
    pelmora::HelpWindow help;
    EXPECT_FALSE(help.showDocument(QStringLiteral("NOSUCH.hlp")));
    EXPECT_FALSE(help.isVisible());
}

// The programming manual names every public member of the control: each method, and each
// property family (BitsPerSecond1 ... BitsPerSecond16 by its family name).
TEST(ProgrammingManual, CoversEveryPublicMemberOfTheControl)
{
    // The manual is read from the program's resources, so those must be registered first.
    pelmora::InitResources();
    QFile file(QStringLiteral(":/pelmora/help/OCXMANUAL.html"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString manual = QString::fromUtf8(file.readAll());

    // These four names are seeded by hand; the rest come from the control's meta-object.
    QStringList members {"ShortTimerProcedure", "InitProperties", "WriteProperties", "ReadProperties"};
    const QMetaObject& meta = corvanet::Tarlink::staticMetaObject;
    // Starting at methodOffset skips the members inherited from the base classes, so only the
    // control's own methods are listed.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        members << QString::fromLatin1(meta.method(i).name());
    // Trailing digits are cut from property names, so "BitsPerSecond1" and "BitsPerSecond16" both
    // become "BitsPerSecond" and removeDuplicates leaves one entry per family.
    static const QRegularExpression number(QStringLiteral("\\d+$"));
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        members << QString::fromLatin1(meta.property(i).name()).remove(number);
    members.removeDuplicates();
    // A floor on the count keeps the loop below from passing vacuously when the meta-object yields
    // few members.
    ASSERT_GT(members.size(), 50);

    for (const QString& member : members)
        EXPECT_TRUE(manual.contains(member)) << "the manual does not mention " << member.toStdString();
}

// ---------------------------------------------------------------- the start-up sound

TEST(StartupSound, StaysSilentAndClosedWithoutItsFile)
{
    // After a failed open, play does nothing: the sound is neither open nor playing.
    pelmora::StartupSound sound;
    EXPECT_FALSE(sound.open(QStringLiteral("/nonexistent/nws07.WAV")));
    sound.play();
    EXPECT_FALSE(sound.isOpen());
    EXPECT_FALSE(sound.isPlaying());
}

TEST(StartupSound, OpensPlaysStopsAndClosesAWaveFile)
{
    ScopedSystemFolder folder;
    // A wave file of 100 silent samples.
    QByteArray wav("RIFF");
    // Appends `v` as `n` little-endian bytes, lowest byte first; le(200, 4) appends 0xC8 and then
    // three zero bytes.
    auto le = [&wav](quint32 v, int n) {
        for (int i = 0; i < n; ++i)
            wav.append(char((v >> (8 * i)) & 0xFF));
    };
    // The RIFF size counts what follows it: 36 bytes of header to the data chunk plus the 200 data
    // bytes.
    le(36 + 200, 4);
    wav += "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
    wav += "data";
    le(200, 4);
    // 200 zero bytes make the 100 silent samples of 16 bits each.
    wav += QByteArray(200, '\0');
    const QString file = folder.writeFile(QStringLiteral("nws07.WAV"), wav);

    pelmora::StartupSound sound;
    ASSERT_TRUE(sound.open(file));
    EXPECT_EQ(sound.fileName(), file);
    // Playing is checked at once, while the short file can still be sounding; stop and close each
    // clear their state.
    sound.play();
    EXPECT_TRUE(sound.isPlaying());
    sound.stop();
    EXPECT_FALSE(sound.isPlaying());
    sound.close();
    EXPECT_FALSE(sound.isOpen());
}
