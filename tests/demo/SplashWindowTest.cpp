// The splash window frmstart and the program's start.
#include "DemoSupport.h"

#include "FormBuilder.h"
#include "MainWindow.h"
#include "Program.h"
#include "SplashWindow.h"
#include "StartupSound.h"

#include "testing/RecordingHost.h"
#include "support/Wait.h"
#include "support/RowName.h"

#include <QCursor>
#include <QLabel>

#include <gtest/gtest.h>

using namespace demotest;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

constexpr quint32 kRed = 0x000000FF;
constexpr quint32 kBlue = 0x00FF0000;

struct LabelCase {
    std::string name;
    const char* control;
    QString text;
    quint32 colour;
    qreal points;
    int left, top, width, height;
};

} // namespace

// Builds the splash without Program::start, so the title, frameless flag, size, picture, 32x32
// bitmap cursor with hot spot (11, 1) and the already running 100 ms tmrstart all come from
// construction alone.
TEST(SplashWindow, IsABorderlessCentredWindowWithAPointingHand)
{
    pelmora::SplashWindow splash;
    EXPECT_EQ(splash.windowTitle(), QStringLiteral("Start"));
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(splash.size(), QSize(px(8190), px(6225)));
    EXPECT_FALSE(splash.picture().isNull());

    const QCursor cursor = splash.cursor();
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
    EXPECT_EQ(cursor.pixmap().size(), QSize(32, 32));
    EXPECT_EQ(cursor.hotSpot(), QPoint(11, 1));

    EXPECT_TRUE(splash.tmrstart().isActive());
    EXPECT_EQ(splash.tmrstart().interval(), 100);
}

class SplashLabels : public ::testing::TestWithParam<LabelCase> {};

// Each table row names one label by its object name; the box goes through Twips::rect and the
// colour through FormBuilder::Colour, so both are compared in the form's own units rather than in
// pixels.
TEST_P(SplashLabels, StandWithTheirTextColourAndSize)
{
    pelmora::SplashWindow splash;
    const LabelCase& row = GetParam();
    auto* label = child<QLabel>(&splash, row.control);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), row.text);
    expectLabelBox(label, corvanet::Twips::rect(row.left, row.top, row.width, row.height));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), pelmora::FormBuilder::Colour(row.colour));
    EXPECT_DOUBLE_EQ(label->font().pointSizeF(), row.points);
    EXPECT_TRUE(label->font().bold());
    // Without an auto-filled background the label paints no background of its own, and the window
    // behind it shows through.
    EXPECT_FALSE(label->autoFillBackground());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SplashLabels,
    ::testing::Values(
        LabelCase {"lblstart", "lblstart", "Vexio Tarlink", kRed, 27.75, 1200, 240, 5535, 615},
        LabelCase {"lblver", "lblver", "Version 1.0               April 3,1999", kBlue, 8.25, 3840, 840, 2775, 255},
        LabelCase {"lblsoft", "lblsoft",
                   "Software development tool kits for RS- 232/422 Serial Communication over Internet and World "
                   "Wide Web under Windows 95/98/NT!",
                   kBlue, 12, 480, 2280, 4815, 855},
        LabelCase {"Label1", "Label1", "Hardware Support:", kRed, 9.75, 480, 3360, 1575, 255},
        LabelCase {"Label2", "Label2", "1. Standard COM2 (2F8,IRQ3).", kRed, 9.75, 480, 3720, 2895, 255},
        LabelCase {"Label3", "Label3", "2. Vexio PCI 2/4/8 multiport RS-232/422 serial card.", kRed, 9.75, 480, 3960,
                   4935, 255},
        LabelCase {"Label4", "Label4", "3. From 1 to 16 Remote RS-232 serial ports select able.", kRed, 9.75, 480,
                   4200, 4335, 255},
        LabelCase {"Label5", "Label5", "4. Baud Rate up to 115200.", kRed, 9.75, 480, 4440, 2055, 255},
        LabelCase {"Label6", "Label6", "5. Compatibility to UART 16450, 16550, 16650.", kRed, 9.75, 480, 4680, 3735,
                   255}),
    testsupport::RowName());

// Label7 is kept out of the table: only its text being non-empty is checked, and with no word wrap
// it must fit its 255-high box as one line.
TEST(SplashLabels, RightsNoticeIsOneBlueLine)
{
    pelmora::SplashWindow splash;
    auto* label = child<QLabel>(&splash, "Label7");
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->text().isEmpty());
    EXPECT_FALSE(label->wordWrap());
    expectLabelBox(label, corvanet::Twips::rect(1560, 5880, 5295, 255));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), pelmora::FormBuilder::Colour(kBlue));
}

// The program's start, with a system folder that holds the start-up sound.
class ProgramStart : public ::testing::Test {
protected:
    // The sound file is written before start(), and the host and exit handler are set before it
    // too, so that the timer finds the file and a close during start is counted.
    void SetUp() override
    {
        folder.writeFile(QStringLiteral("NWS07.wav"), QByteArray("RIFF----WAVE"));
        program.setConsoleHost(&host);
        program.setExitHandler([this] { ++exits; });
        program.start();
    }

    // Declared before program, so the folder is built first and destroyed last, outliving every
    // use the program makes of it.
    ScopedSystemFolder folder;
    corvanet::RecordingHost host;
    pelmora::Program program;
    // Counts calls of the exit handler; it stays 0 while the program only moves from splash to
    // main window.
    int exits = 0;
};

// Once the sound plays, tmrstart is already stopped, so it fires once; no main window exists until
// the user clicks.
TEST_F(ProgramStart, TimerStartsTheSoundOnceAndStops)
{
    pelmora::SplashWindow* splash = program.splash();
    ASSERT_TRUE(testsupport::waitUntil([&] { return splash->MCalib().isPlaying(); }));
    EXPECT_TRUE(splash->MCalib().fileName().endsWith(QStringLiteral("NWS07.wav")));
    EXPECT_FALSE(splash->tmrstart().isActive());
    EXPECT_EQ(program.mainWindow(), nullptr);
}

TEST_F(ProgramStart, ClickOnTheSurfaceLeavesTheSplashForTheMainWindow)
{
    pelmora::SplashWindow* splash = program.splash();
    ASSERT_TRUE(testsupport::waitUntil([&] { return splash->MCalib().isPlaying(); }));

    // A point near the top-left corner, where none of the labels is expected, so the click reaches
    // the window surface itself.
    click(splash, QPoint(4, 4));

    EXPECT_FALSE(splash->isVisible());
    ASSERT_NE(program.mainWindow(), nullptr);
    EXPECT_TRUE(program.mainWindow()->isVisible());
    // Leaving the splash both stops the sound and closes it, not just pauses it.
    EXPECT_FALSE(splash->MCalib().isPlaying());
    EXPECT_FALSE(splash->MCalib().isOpen());
    // Hiding the splash for the main window must not count as ending the program.
    EXPECT_EQ(exits, 0);
}

TEST_F(ProgramStart, ClickWithinTheFirstTenthOfASecondPlaysNoSound)
{
    pelmora::SplashWindow* splash = program.splash();
    // Clicked at once after start(), before the 100 ms timer fires, near the opposite corner from
    // the other click test.
    click(splash, QPoint(splash->width() - 5, splash->height() - 5));
    ASSERT_NE(program.mainWindow(), nullptr);
    EXPECT_FALSE(splash->tmrstart().isActive());
    // Waiting 250 ms means a timer still running would have fired; the closed sound shows the
    // click stopped it first.
    testsupport::settle(250); // past the timer's 100 ms
    EXPECT_FALSE(splash->MCalib().isOpen());
}

TEST_F(ProgramStart, ClickOnATextDoesNothing)
{
    pelmora::SplashWindow* splash = program.splash();
    // Labels from the top, middle and bottom of the window; clicks on them must not reach the
    // splash's own click handling.
    for (const char* name : {"lblstart", "Label4", "Label7"}) {
        auto* label = child<QLabel>(splash, name);
        ASSERT_NE(label, nullptr);
        click(label, label->rect().center());
    }
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(program.mainWindow(), nullptr);
}

// Closing without a click calls the exit handler exactly once and never builds the main window.
TEST_F(ProgramStart, ClosingTheSplashUnclickedEndsTheProgram)
{
    program.splash()->close();
    EXPECT_EQ(exits, 1);
    EXPECT_EQ(program.mainWindow(), nullptr);
}
