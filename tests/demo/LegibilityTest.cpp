// What the person at the screen must be able to read: message boxes wide enough for their
// title, the client setup dialog's host box, the splash texts in their own shape, and every
// text of the windows against what is painted behind it, the server console's picture after
// a minimize among them.
#include "DemoSupport.h"

#include "ClientConsole.h"
#include "MainWindow.h"
#include "Program.h"
#include "ServerConsole.h"
#include "SplashWindow.h"

#include "core/Tarlink.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace demotest;


// ---------------------------------------------------------------- message boxes

TEST(MessageBoxes, AreWideEnoughForTheirTitle)
{
    ScopedSystemFolder folder;
    pelmora::ClientConsole console; // with the console's own host: real message boxes
    console.show();
    QString title;
    int width = 0;
    DialogAnswerer answerer([&](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            title = box->windowTitle();
            width = box->width();
        }
    });
    console.cmdStatus_Click(); // "Closed", a short text under the program's title

    ASSERT_FALSE(title.isEmpty());
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    // A title bar holds the title, the window's icon and its buttons (about 24 pixels each).
    const int needed = QFontMetrics(titleFont).horizontalAdvance(title) + 4 * 24;
    EXPECT_GE(width, needed) << "title \"" << title.toStdString() << "\"";
}

// ---------------------------------------------------------------- the client setup dialog

TEST(ClientSetupDialog, ShowsTheWholeSampleHost)
{
    ScopedSystemFolder folder;
    pelmora::ClientConsole console;
    console.show();
    QString shown;
    int width = 0;
    int needed = 0;
    int cursor = -1;
    DialogAnswerer answerer([&](QDialog* dialog) {
        if (auto* host = dialog->findChild<QLineEdit*>(QStringLiteral("txtHostRemote"))) {
            shown = host->text();
            width = host->width();
            cursor = host->cursorPosition();
            // The text, the box's frame on both sides and the text's own margins.
            const int frame = host->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, host);
            const QMargins margins = host->textMargins();
            needed = host->fontMetrics().horizontalAdvance(shown) + 2 * frame + 2 * 2 + margins.left()
                     + margins.right();
        }
    });
    console.cmdConnect_Click(); // the dialog is cancelled; the console then says so

    EXPECT_EQ(shown, QStringLiteral("999.999.999.999"));
    EXPECT_GE(width, needed);
    EXPECT_EQ(cursor, 0); // a longer name shows from its start
}

// ---------------------------------------------------------------- the splash

TEST(SplashTexts, KeepTheirShapeAndFitTheirBoxes)
{
    pelmora::SplashWindow splash;
    for (QLabel* label : splash.findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_TRUE(label->font().stretch() == QFont::Unstretched || label->font().stretch() == QFont::AnyStretch)
            << "narrowed to " << label->font().stretch();
        EXPECT_LE(label->geometry().right(), splash.width() - 1);
        if (!label->wordWrap()) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
        }
    }
}

// ---------------------------------------------------------------- the consoles' button captions

struct ConsoleCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

class ButtonCaptions : public ::testing::TestWithParam<ConsoleCase> {};

// A caption too long for one line of its button stands on two, in its type's own shape.
TEST_P(ButtonCaptions, KeepTheirShapeAndFitTheirButton)
{
    ScopedSystemFolder folder;
    const std::unique_ptr<QWidget> console = GetParam().make();
    const QList<QPushButton*> buttons = console->findChildren<QPushButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    for (QPushButton* button : buttons) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(button->font().stretch() == QFont::Unstretched || button->font().stretch() == QFont::AnyStretch)
            << "narrowed to " << button->font().stretch();
        QStyleOptionButton option;
        option.initFrom(button);
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        const QRect caption = button->fontMetrics().boundingRect(QRect(QPoint(0, 0), room.size()),
                                                                 Qt::AlignCenter | Qt::TextWordWrap, button->text());
        EXPECT_LE(caption.width(), room.width());
        EXPECT_LE(caption.height(), room.height());
    }
}

INSTANTIATE_TEST_SUITE_P(Consoles, ButtonCaptions,
                         ::testing::Values(ConsoleCase {"Client", [] { return std::make_unique<pelmora::ClientConsole>(); }},
                                           ConsoleCase {"Server", [] { return std::make_unique<pelmora::ServerConsole>(); }}),
                         testsupport::RowName());

// ---------------------------------------------------------------- contrast of every text

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

double RelativeLuminance(QColor colour)
{
    const auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

double Contrast(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The median luminance of what the window paints in `area`.
double BackgroundLuminance(const QImage& shot, QRect area)
{
    std::vector<double> values;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            values.push_back(RelativeLuminance(shot.pixelColor(x, y)));
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

struct ShownText {
    QWidget* control;
    QRect area;  // where the text stands, in window coordinates
    QColor colour;
    bool large;  // 18 points and more, or 14 points and more in bold
    // A button's face or a box's base lies behind the text; anything else draws its text
    // straight onto what lies behind the control (the window's picture or colour).
    bool ownBackground = false;
};

bool IsLarge(const QFont& font)
{
    return font.pointSizeF() >= 18 || (font.bold() && font.pointSizeF() >= 14);
}

// The colour the style draws a control's text in: by the control's state (a disabled control
// draws with the palette's disabled colours) and the role its kind of text takes.
QColor TextColour(const QWidget* widget, QPalette::ColorRole role)
{
    const QPalette::ColorGroup group = !widget->isEnabled()       ? QPalette::Disabled
                                       : widget->isActiveWindow() ? QPalette::Active
                                                                  : QPalette::Inactive;
    return widget->palette().color(group, role);
}

// Every text the window shows: labels, frame captions, the captions of buttons and option
// buttons, and what the text boxes hold.
std::vector<ShownText> TextsOf(QWidget* window)
{
    std::vector<ShownText> texts;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(window))
            continue;
        const QRect box(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const QFontMetrics metrics(widget->font());
        const bool large = IsLarge(widget->font());
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            const QRect text = metrics.boundingRect(QRect(QPoint(0, 0), box.size()),
                                                    int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0),
                                                    label->text());
            texts.push_back({label, text.translated(box.topLeft()) & box,
                             TextColour(label, QPalette::WindowText), large});
        } else if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
            const QRect caption(box.topLeft() + QPoint(8, 0), QSize(metrics.horizontalAdvance(frame->title()), metrics.height()));
            texts.push_back({frame, caption, TextColour(frame, QPalette::WindowText), large});
        } else if (auto* option = qobject_cast<QRadioButton*>(widget)) {
            const int indicator = option->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, option)
                                  + option->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, option);
            const QRect text(box.topLeft() + QPoint(indicator, 0),
                             QSize(metrics.horizontalAdvance(option->text()), box.height()));
            texts.push_back({option, text & box, TextColour(option, QPalette::WindowText), large});
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // The face between the bevels, where the caption stands.
            texts.push_back({button, box.adjusted(4, 4, -4, -4), TextColour(button, QPalette::ButtonText), large,
                             true});
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
            const QRect viewport(edit->viewport()->mapTo(window, QPoint(0, 0)), edit->viewport()->size());
            texts.push_back({edit, viewport, TextColour(edit, QPalette::Text), large, true});
        }
    }
    return texts;
}

// What is painted behind a text: the window as it is drawn for a control with a background
// of its own (whose text is the smaller part of it), else the window drawn without the control.
QImage Behind(QWidget* window, const ShownText& text)
{
    if (text.ownBackground)
        return window->grab().toImage();
    text.control->hide();
    const QImage shot = window->grab().toImage();
    text.control->show();
    return shot;
}

// Checks every text of the window against what is painted behind it: 4.5 to 1, the contrast
// asked of readable text, or 3 to 1 for large text.
void ExpectEveryTextReadable(QWidget* window)
{
    const std::vector<ShownText> texts = TextsOf(window);
    ASSERT_FALSE(texts.empty());
    for (const ShownText& text : texts) {
        if (!window->rect().contains(text.area)) {
            ADD_FAILURE() << text.control->objectName().toStdString() << " stands outside the window";
            continue;
        }
        const double ratio = Contrast(RelativeLuminance(text.colour), BackgroundLuminance(Behind(window, text), text.area));
        EXPECT_GE(ratio, text.large ? 3.0 : 4.5)
            << window->objectName().toStdString() << "." << text.control->objectName().toStdString() << " in "
            << text.colour.name().toStdString();
    }
}

struct WindowCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make; // a window, shown, in the state to look at
};

// The consoles' pictures as shipped: the one a server console takes after a minimize lives in
// the system folder.
QString ShippedSystemFolder()
{
    return QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../../demo/system"));
}

// Sets the window state; a maximized window fills the screen, as the window system makes it.
void SetState(QWidget* window, Qt::WindowState state)
{
    window->setWindowState(state);
    if (state == Qt::WindowMaximized)
        window->setGeometry(window->screen()->availableGeometry());
}

std::unique_ptr<QWidget> ServerConsoleAfterMinimize(Qt::WindowState state)
{
    auto console = std::make_unique<pelmora::ServerConsole>();
    console->show();
    console->setWindowState(Qt::WindowMinimized);
    SetState(console.get(), state);
    EXPECT_TRUE(console->pictureSource().endsWith(QStringLiteral("cwf50043.jpg")));
    return console;
}

const WindowCase kWindowCases[] = {
    {"ServerConsoleAtLoad",
     [] {
         auto console = std::make_unique<pelmora::ServerConsole>();
         console->show();
         return console;
     }},
    {"ServerConsoleShowingData",
     [] {
         auto console = std::make_unique<pelmora::ServerConsole>();
         console->Tarlink1()->setvDataReceive1(QStringLiteral("received on port 1"));
         console->Tarlink1()->setvDataReceive2(QStringLiteral("received on port 2"));
         console->tmrdisplay_Timer();
         console->tmrdisplay2_Timer();
         console->show();
         return console;
     }},
    {"ServerConsoleRestoredAfterMinimize", [] { return ServerConsoleAfterMinimize(Qt::WindowNoState); }},
    {"ServerConsoleMaximizedAfterMinimize", [] { return ServerConsoleAfterMinimize(Qt::WindowMaximized); }},
    {"ClientConsoleAtLoad",
     [] {
         auto console = std::make_unique<pelmora::ClientConsole>();
         console->show();
         return console;
     }},
    {"Splash",
     [] {
         auto splash = std::make_unique<pelmora::SplashWindow>();
         splash->show();
         return splash;
     }},
    {"MainWindow",
     [] {
         auto main = std::make_unique<pelmora::MainWindow>();
         main->setExitHandler([] {});
         main->show();
         return main;
     }},
    {"MainWindowMaximized",
     [] {
         auto main = std::make_unique<pelmora::MainWindow>();
         main->setExitHandler([] {});
         main->show();
         SetState(main.get(), Qt::WindowMaximized);
         return main;
     }},
    {"ClientConsoleDualPort",
     [] {
         auto console = std::make_unique<pelmora::ClientConsole>();
         console->show();
         console->Option2_Click();
         return console;
     }},
};

class EveryText : public ::testing::TestWithParam<WindowCase> {};

} // namespace

TEST_P(EveryText, IsReadableOnWhatIsBehindIt)
{
    ASSERT_TRUE(QFileInfo::exists(ShippedSystemFolder() + QStringLiteral("/cwf50043.jpg")));
    ScopedEnvironment systemFolder("PELMORA_SYSTEM_DIR", ShippedSystemFolder().toLocal8Bit());
    const std::unique_ptr<QWidget> window = GetParam().make();
    ExpectEveryTextReadable(window.get());
}

INSTANTIATE_TEST_SUITE_P(Windows, EveryText, ::testing::ValuesIn(kWindowCases), testsupport::RowName());

// ---------------------------------------------------------------- a maximized window's picture

class MaximizedPicture : public ::testing::TestWithParam<WindowCase> {};

// Maximized, a window's picture covers it: the window's plain colour shows nowhere along its
// bottom edge and the lower half of its right edge (far past where the picture ends unscaled),
// so the controls moved out for that state stand on the picture.
TEST_P(MaximizedPicture, CoversTheWindow)
{
    ScopedEnvironment systemFolder("PELMORA_SYSTEM_DIR", ShippedSystemFolder().toLocal8Bit());
    const std::unique_ptr<QWidget> window = GetParam().make();
    SetState(window.get(), Qt::WindowMaximized);
    const QImage shot = window->grab().toImage();
    const QColor plain = window->palette().color(QPalette::Window);
    int plainPixels = 0;
    for (int x = 0; x < shot.width(); ++x)
        plainPixels += shot.pixelColor(x, shot.height() - 1) == plain;
    for (int y = shot.height() / 2; y < shot.height(); ++y)
        plainPixels += shot.pixelColor(shot.width() - 1, y) == plain;
    EXPECT_EQ(plainPixels, 0) << "of " << shot.width() + shot.height() / 2 << " pixels along the edges";
}

INSTANTIATE_TEST_SUITE_P(
    Windows, MaximizedPicture,
    ::testing::Values(WindowCase {"ClientConsole",
                                  [] {
                                      auto console = std::make_unique<pelmora::ClientConsole>();
                                      console->show();
                                      return console;
                                  }},
                      WindowCase {"ServerConsole",
                                  [] {
                                      auto console = std::make_unique<pelmora::ServerConsole>();
                                      console->show();
                                      return console;
                                  }},
                      WindowCase {"MainWindow",
                                  [] {
                                      auto main = std::make_unique<pelmora::MainWindow>();
                                      main->setExitHandler([] {});
                                      main->show();
                                      return main;
                                  }}),
    testsupport::RowName());

// ---------------------------------------------------------------- what the program's palette paints

namespace {

// The contrast of the text in `area` of a picture with what is behind it: the background is the
// median of the area, the text the pixel that stands farthest from it.
double TextContrastIn(const QImage& shot, QRect area)
{
    const double background = BackgroundLuminance(shot, area);
    double text = background;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const double luminance = RelativeLuminance(shot.pixelColor(x, y));
            if (std::abs(luminance - background) > std::abs(text - background))
                text = luminance;
        }
    return Contrast(text, background);
}

// A picture of a text that Pelmora does not paint itself, as the style draws it, and where the
// text stands in it.
struct Drawn {
    QImage shot;
    QRect area;
};

struct PaletteCase {
    const char* name;
    std::function<Drawn()> draw;
};

const PaletteCase kPaletteCases[] = {
    // The empty "Found:" box of the client setup dialog, as a console opens it.
    {"ServersFoundInTheClientSetupDialog",
     [] {
         Drawn drawn;
         pelmora::ClientConsole console;
         console.show();
         DialogAnswerer answerer([&](QDialog* dialog) {
             if (auto* box = dialog->findChild<QComboBox*>(QStringLiteral("cboServers")); box && drawn.shot.isNull()) {
                 QStyleOptionComboBox option;
                 option.initFrom(box);
                 drawn.area = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
                 drawn.shot = box->grab().toImage();
             }
         });
         console.cmdConnect_Click();
         return drawn;
     }},
    // A disabled item of a context menu (a text box's Undo with nothing to undo).
    {"DisabledItemOfAMenu",
     [] {
         QMenu menu;
         menu.addAction(QStringLiteral("Undo"))->setEnabled(false);
         menu.addAction(QStringLiteral("Select All"));
         menu.show();
         return Drawn {menu.grab().toImage(), menu.actionGeometry(menu.actions().front())};
     }},
    // A dialog's disabled button, as the file dialog's Open before a file is chosen.
    {"DisabledButtonOfADialog",
     [] {
         QDialogButtonBox buttons(QDialogButtonBox::Open | QDialogButtonBox::Cancel);
         QPushButton* open = buttons.button(QDialogButtonBox::Open);
         open->setEnabled(false);
         buttons.show();
         return Drawn {buttons.grab().toImage(),
                       QRect(open->mapTo(&buttons, QPoint(0, 0)), open->size()).adjusted(4, 4, -4, -4)};
     }},
};

class ProgramPalette : public ::testing::TestWithParam<PaletteCase> {
protected:
    void SetUp() override
    {
        program.setExitHandler([] {});
        program.start();
    }
    void TearDown() override { QApplication::setPalette(m_before); }

    ScopedSystemFolder folder;
    const QPalette m_before = QApplication::palette();
    pelmora::Program program;
};

} // namespace

TEST_P(ProgramPalette, TextsOfOtherWindowsAreReadableOnTheirBackground)
{
    const Drawn drawn = GetParam().draw();
    ASSERT_FALSE(drawn.shot.isNull());
    ASSERT_FALSE(drawn.area.isEmpty());
    EXPECT_GE(TextContrastIn(drawn.shot, drawn.area), 4.5);
}

INSTANTIATE_TEST_SUITE_P(Windows, ProgramPalette, ::testing::ValuesIn(kPaletteCases), testsupport::RowName());
