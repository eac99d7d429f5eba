// Captions, places, sizes, fonts, default buttons and hidden controls of the control's
// windows. Places are given in twips; the expected pixels here are worked out by hand
// (15 twips a pixel) so that a wrong conversion shows.
#include "ViewTestSupport.h"

#include "core/SetupForms.h"
#include "settings/AboutPage.h"
#include "settings/NetSettingsPage.h"
#include "settings/SerialSetupForm.h"
#include "views/AboutPageView.h"
#include "views/ClientSetupView.h"
#include "views/NetSettingsPageView.h"
#include "views/SerialSetupView.h"
#include "views/ServerSetupView.h"
#include "support/RowName.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

using namespace corvanet;
using viewtest::child;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name


enum class Window { ServerSetup, ClientSetup, SerialSetup, NetSettings, About };

// Every window's model and view, made on demand.
struct Windows {
    // The models live as long as this struct, so every view make() builds can refer to its model
    // while the test uses it.
    ServerSetupForm serverForm;
    ClientSetupForm clientForm;
    SerialSetupForm serialForm;
    NetSettingsPage netPage;
    AboutPage aboutPage;

    // Each call builds a new view on the same model, with no parent, owned by the caller.
    std::unique_ptr<QWidget> make(Window window)
    {
        switch (window) {
        case Window::ServerSetup:
            return std::make_unique<ServerSetupView>(serverForm);
        case Window::ClientSetup:
            return std::make_unique<ClientSetupView>(clientForm);
        case Window::SerialSetup:
            return std::make_unique<SerialSetupView>(serialForm);
        case Window::NetSettings:
            return std::make_unique<NetSettingsPageView>(netPage);
        case Window::About:
            return std::make_unique<AboutPageView>(aboutPage);
        }
        // Reached only for a value outside the listed enumerators.
        return nullptr;
    }
};

// --- The dialogs as windows ---

struct DialogCase {
    // `place` is compared with pos() and `size` with size(); `defaultButton` is an object name.
    const char* name;
    Window window;
    const char* caption;
    QPoint place;
    QSize size;
    const char* defaultButton;
};

class DialogWindow : public ::testing::TestWithParam<DialogCase> {
protected:
    Windows windows;
};

TEST_P(DialogWindow, HasItsCaptionPlaceSizeBorderAndDefaultButton)
{
    const DialogCase& c = GetParam();
    auto widget = windows.make(c.window);
    // qobject_cast gives null when the view is not a QDialog, and the ASSERT stops before it is
    // dereferenced.
    auto* dialog = qobject_cast<QDialog*>(widget.get());
    ASSERT_NE(dialog, nullptr);

    EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(c.caption));
    EXPECT_EQ(dialog->pos(), c.place);
    EXPECT_EQ(dialog->size(), c.size);
    // Fixed single border: cannot be resized, no minimize or maximize button.
    EXPECT_EQ(dialog->minimumSize(), c.size);
    EXPECT_EQ(dialog->maximumSize(), c.size);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog->windowIcon().isNull());

    auto* defaultButton = child<QPushButton>(*dialog, QString::fromLatin1(c.defaultButton));
    ASSERT_NE(defaultButton, nullptr);
    EXPECT_TRUE(defaultButton->isDefault());
    // Every other push button must not be a default one, so the dialog has exactly one default
    // button.
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button != defaultButton) {
            EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        }
    }
}

// Only the three dialogs are here; the NetSettings and About pages have just their sizes checked,
// in PageSize.
INSTANTIATE_TEST_SUITE_P(
    Views, DialogWindow,
    ::testing::Values(
        DialogCase{"ServerSetup", Window::ServerSetup, "Tarlink - SetServer", {264, 198}, {291, 178}, "cmdApply"},
        DialogCase{"ClientSetup", Window::ClientSetup, "Tarlink - ClientSetup", {262, 206}, {291, 176}, "cmdConnect"},
        DialogCase{"SerialSetup", Window::SerialSetup, "Tarlink GetSetup", {234, 120}, {551, 375}, "cmdOK"}),
    testsupport::RowName());

TEST(DialogIcons, EachDialogHasAnIconOfItsOwn)
{
    Windows windows;
    // Each icon is rendered at 32 by 32 so the images can be compared pixel by pixel.
    const QImage server = windows.make(Window::ServerSetup)->windowIcon().pixmap(32, 32).toImage();
    const QImage client = windows.make(Window::ClientSetup)->windowIcon().pixmap(32, 32).toImage();
    const QImage serial = windows.make(Window::SerialSetup)->windowIcon().pixmap(32, 32).toImage();
    for (const QImage* icon : {&server, &client, &serial})
        EXPECT_NE(icon->pixel(16, 16), icon->pixel(0, 0)) << "a blank icon";
    // All three pairs are compared, so no two dialogs share an icon.
    EXPECT_NE(server, client);
    EXPECT_NE(client, serial);
    EXPECT_NE(server, serial);
}

// --- Controls: place, size, text, visibility ---

struct ControlCase {
    const char* name;
    Window window;
    const char* control;
    // Relative to the direct parent, so a control inside a frame is placed against the frame's
    // corner, not the window's.
    QRect geometry; // in its parent, pixels
    // Rows that only check place and visibility pass nullptr.
    const char* text; // caption or initial text; nullptr: not checked
    bool visible;
};

class ControlPlace : public ::testing::TestWithParam<ControlCase> {
protected:
    Windows windows;
};

// Chooses the caption or text by widget type; QAbstractButton comes last and covers every kind of
// button. A widget of any other type gives an empty string.
QString textOf(QWidget* widget)
{
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    // A combo box gives the entry selected at first, not its list.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    return {};
}

TEST_P(ControlPlace, SitsWhereTheDialogPutsIt)
{
    const ControlCase& c = GetParam();
    auto window = windows.make(c.window);
    // isVisible() is true only when the widget and all of its parents are shown, so the window
    // must be shown before hidden controls can be told apart from shown ones.
    window->show();
    auto* widget = child<QWidget>(*window, QString::fromLatin1(c.control));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), c.geometry);
    if (c.text) {
        EXPECT_EQ(textOf(widget), QString::fromLatin1(c.text));
    }
    EXPECT_EQ(widget->isVisible(), c.visible);
    window->close();
}

// Hidden controls still have their place and text checked. NetSettings reuses the server and
// client object names, and txtPortLocal sits at {152, 40} in both windows because each is placed
// in its own frame. txtComPort15 shares txtComPort0's rectangle but must be hidden. Image1 starts
// at x = -64 and is 698 wide, wider than the 578-pixel About page.
INSTANTIATE_TEST_SUITE_P(
    Views, ControlPlace,
    ::testing::Values(
        ControlCase{"ServerFrame", Window::ServerSetup, "fraServer", {16, 8, 257, 105}, "Server Setup", true},
        ControlCase{"ServerPortLabel", Window::ServerSetup, "lblNetSetup1", {32, 40, 113, 17}, "Port (Local):", true},
        ControlCase{"ServerPort", Window::ServerSetup, "txtPortLocal", {152, 40, 81, 21}, "1024", true},
        ControlCase{"ServerConnectionsLabelHidden", Window::ServerSetup, "lblNetSetup2", {8, 64, 137, 17}, "Number of Connection:", false},
        ControlCase{"ServerConnectionsHidden", Window::ServerSetup, "txtNumConnection", {152, 64, 81, 21}, "1", false},
        ControlCase{"ServerApply", Window::ServerSetup, "cmdApply", {40, 128, 81, 33}, "&Apply", true},
        ControlCase{"ServerCancel", Window::ServerSetup, "cmdCancel", {168, 128, 81, 33}, "&Cancel", true},
        ControlCase{"ClientFrame", Window::ClientSetup, "fraClient", {16, 8, 257, 105}, "Client Setup", true},
        ControlCase{"ClientPortLabel", Window::ClientSetup, "lblNetSetup3", {8, 40, 113, 17}, "Port (Remote):", true},
        ControlCase{"ClientPort", Window::ClientSetup, "txtPortRemote", {128, 40, 97, 21}, "1024", true},
        ControlCase{"ClientHostLabel", Window::ClientSetup, "lblNetSetup4", {8, 64, 113, 17}, "Host(Remote):", true},
        ControlCase{"ClientHost", Window::ClientSetup, "txtHostRemote", {128, 64, 121, 21}, "999.999.999.999", true},
        ControlCase{"ClientConnect", Window::ClientSetup, "cmdConnect", {48, 128, 81, 33}, "Co&nnect", true},
        ControlCase{"ClientCancel", Window::ClientSetup, "cmdCancel", {160, 128, 81, 33}, "&Cancel", true},
        ControlCase{"SerialTabs", Window::SerialSetup, "tbsSerialComSetup", {8, 8, 529, 313}, nullptr, true},
        ControlCase{"SerialOK", Window::SerialSetup, "cmdOK", {144, 336, 81, 33}, "OK", true},
        ControlCase{"SerialCancel", Window::SerialSetup, "cmdCancel", {264, 336, 81, 33}, "Cancel", true},
        ControlCase{"SerialSpeedLabel", Window::SerialSetup, "lblSetup0", {16, 32, 113, 17}, "Bits Per Second:", true},
        ControlCase{"SerialSpeed", Window::SerialSetup, "cboBPS0", {136, 32, 81, 21}, "115200", true},
        ControlCase{"SerialDataBits", Window::SerialSetup, "cboDataBits0", {136, 56, 81, 21}, "8", true},
        ControlCase{"SerialParity", Window::SerialSetup, "cboParity0", {136, 80, 81, 21}, "None", true},
        ControlCase{"SerialStopBits", Window::SerialSetup, "cboStopBits0", {136, 104, 81, 21}, "1", true},
        ControlCase{"SerialFlowControl", Window::SerialSetup, "cboFlowControl0", {136, 128, 81, 21}, "None", true},
        ControlCase{"SerialComPortLabel", Window::SerialSetup, "lblSetup5", {16, 152, 113, 17}, "Serial Com Port:", true},
        ControlCase{"SerialComPort", Window::SerialSetup, "txtComPort0", {136, 152, 81, 21}, "2", true},
        ControlCase{"SerialLastPageComPort", Window::SerialSetup, "txtComPort15", {136, 152, 81, 21}, "17", false},
        ControlCase{"SerialLastPageFlowLabel", Window::SerialSetup, "lblSetup94", {16, 128, 113, 17}, "Flow Control:", false},
        ControlCase{"NetTerminalTypeFrame", Window::NetSettings, "fraTerminalType", {168, 64, 257, 73}, "TerminalType", true},
        ControlCase{"NetTerminalTypeLabel", Window::NetSettings, "lblNetSetup0", {24, 32, 113, 17}, "Type of Terminal:", true},
        ControlCase{"NetTerminalType", Window::NetSettings, "cboTerminalType", {136, 32, 81, 21}, "Server", true},
        ControlCase{"NetServerFrame", Window::NetSettings, "fraServer", {32, 152, 257, 105}, "Server Setup", true},
        ControlCase{"NetPortLocal", Window::NetSettings, "txtPortLocal", {152, 40, 81, 21}, "1024", true},
        ControlCase{"NetConnectionsHidden", Window::NetSettings, "txtNumConnection", {152, 64, 81, 21}, "1", false},
        ControlCase{"NetConnectionsLabelHidden", Window::NetSettings, "lblNetSetup2", {8, 64, 137, 17}, "Number of Connection:", false},
        ControlCase{"NetClientFrame", Window::NetSettings, "fraClient", {304, 152, 257, 105}, "Client Setup", true},
        ControlCase{"NetPortRemoteLabel", Window::NetSettings, "lblNetSetup3", {24, 40, 113, 17}, "Port (Remote):", true},
        ControlCase{"NetPortRemote", Window::NetSettings, "txtPortRemote", {144, 40, 97, 21}, "1024", true},
        ControlCase{"NetHostRemoteLabel", Window::NetSettings, "lblNetSetup4", {24, 64, 113, 17}, "Host(Remote):", true},
        ControlCase{"NetHostRemote", Window::NetSettings, "txtHostRemote", {144, 64, 97, 21}, "999.999.999.999", true},
        ControlCase{"AboutPicture", Window::About, "Image1", {-64, 0, 698, 317}, nullptr, true}),
    testsupport::RowName());

// --- Fonts and label alignment ---

struct FontCase {
    // Sizes such as 9.75 and 8.25 are exact binary fractions, so EXPECT_DOUBLE_EQ can compare
    // them.
    const char* name;
    Window window;
    const char* control;
    qreal points;
    bool bold;
    // Ignored for controls that are not labels.
    bool rightAligned; // labels only
};

class ControlFont : public ::testing::TestWithParam<FontCase> {
protected:
    Windows windows;
};

TEST_P(ControlFont, UsesTheDialogsFont)
{
    const FontCase& c = GetParam();
    auto window = windows.make(c.window);
    auto* widget = child<QWidget>(*window, QString::fromLatin1(c.control));
    ASSERT_NE(widget, nullptr);
    EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), c.points);
    EXPECT_EQ(widget->font().bold(), c.bold);
    // Alignment is checked only when the control is a QLabel; for frames and boxes the row's
    // rightAligned is not used.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        EXPECT_EQ(bool(label->alignment() & Qt::AlignRight), c.rightAligned);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views, ControlFont,
    ::testing::Values(
        FontCase{"ServerFrameBold12", Window::ServerSetup, "fraServer", 12, true, false},
        FontCase{"ServerLabelRight975", Window::ServerSetup, "lblNetSetup1", 9.75, false, true},
        FontCase{"ServerHiddenLabelRight", Window::ServerSetup, "lblNetSetup2", 9.75, false, true},
        // The frame's bold caption font does not pass on to the boxes inside it.
        FontCase{"ServerBoxNotBold", Window::ServerSetup, "txtPortLocal", 8.25, false, false},
        FontCase{"ClientFrameBold12", Window::ClientSetup, "fraClient", 12, true, false},
        FontCase{"ClientLabelRight975", Window::ClientSetup, "lblNetSetup4", 9.75, false, true},
        FontCase{"SerialFrameBold12", Window::SerialSetup, "fraGeneralSetup7", 12, true, false},
        FontCase{"SerialLabelRight975", Window::SerialSetup, "lblSetup3", 9.75, false, true},
        FontCase{"SerialComboNotBold", Window::SerialSetup, "cboParity3", 8.25, false, false},
        FontCase{"NetFrameBold12", Window::NetSettings, "fraTerminalType", 12, true, false},
        FontCase{"NetTerminalLabelLeft", Window::NetSettings, "lblNetSetup0", 9.75, false, false},
        FontCase{"NetPortLabelRight", Window::NetSettings, "lblNetSetup1", 9.75, false, true}),
    testsupport::RowName());

// --- Pages ---

struct PageCase {
    // The whole page's size; pages have no caption, place or default button checked.
    const char* name;
    Window window;
    QSize size;
};

class PageSize : public ::testing::TestWithParam<PageCase> {
protected:
    Windows windows;
};

TEST_P(PageSize, IsThePagesSize)
{
    // A new view is built just for this check and destroyed at once.
    EXPECT_EQ(windows.make(GetParam().window)->size(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(Views, PageSize,
                         ::testing::Values(PageCase{"NetSettings", Window::NetSettings, {594, 329}},
                                           PageCase{"About", Window::About, {578, 325}}),
                         testsupport::RowName());

TEST(AboutPicture, IsTheArtworkAtItsOwnSize)
{
    AboutPage page;
    AboutPageView view(page);
    auto* image = child<QLabel>(view, QStringLiteral("Image1"));
    ASSERT_NE(image, nullptr);
    const QPixmap picture = image->pixmap();
    // The label holds the picture at its own 698 by 317 pixels, the same size as Image1's geometry
    // in ControlPlace, so it is not scaled to fit the page.
    EXPECT_EQ(picture.size(), QSize(698, 317));
    const QImage pixels = picture.toImage();
    // Two pixels far apart must differ; a blank or single-colour picture would make them equal.
    EXPECT_NE(pixels.pixel(10, 10), pixels.pixel(400, 110)) << "the picture is blank";
}

} // namespace
