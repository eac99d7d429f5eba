// What the person at the screen must be able to read: message boxes wide enough for their
// title, the client setup dialog's host box, the splash texts in their own shape, and the
// server console's texts on the picture it takes after a minimize.
#include "DemoSupport.h"

#include "ClientConsole.h"
#include "ServerConsole.h"
#include "SplashWindow.h"

#include "core/Tarlink.h"

#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace demotest;

namespace {

// Looks at every dialog the program puts up and answers it with Escape, so a handler that
// waits for a dialog goes on.
class DialogAnswerer {
public:
    explicit DialogAnswerer(std::function<void(QDialog*)> look) : m_look(std::move(look))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(top);
                if (!dialog || !dialog->isVisible())
                    continue;
                m_look(dialog);
                dialog->reject();
            }
        });
        m_timer.start();
    }

private:
    std::function<void(QDialog*)> m_look;
    QTimer m_timer;
};

} // namespace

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

// ---------------------------------------------------------------- the server console's picture

namespace {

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

// The mean luminance of what the window paints behind `area`: its picture, drawn from the top
// left corner, and the window's colour beyond it.
double BackgroundLuminance(const pelmora::ServerConsole& console, QRect area)
{
    const QImage picture = console.picture().toImage();
    const QColor window = console.palette().color(QPalette::Window);
    double sum = 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            sum += picture.rect().contains(x, y) ? RelativeLuminance(picture.pixelColor(x, y)) : RelativeLuminance(window);
            ++count;
        }
    }
    return count ? sum / count : 0;
}

struct TextOnPicture {
    QString name;
    QRect area;  // where the text stands, in window coordinates
    QColor colour;
    bool large;  // 18 points and more, or 14 points and more in bold
};

// Every text the console draws straight onto its picture: the two titles and the frames' captions.
std::vector<TextOnPicture> TextsOnPicture(const pelmora::ServerConsole& console)
{
    std::vector<TextOnPicture> texts;
    for (const char* name : {"Label1", "Label2"}) {
        auto* label = console.findChild<QLabel*>(QString::fromLatin1(name));
        const QFont font = label->font();
        texts.push_back({label->objectName(), label->geometry(), label->palette().color(QPalette::WindowText),
                         font.pointSizeF() >= 18 || (font.bold() && font.pointSizeF() >= 14)});
    }
    for (const char* name : {"Frame1", "Frame2"}) {
        auto* frame = console.findChild<QGroupBox*>(QString::fromLatin1(name));
        const QFontMetrics metrics(frame->font());
        const QRect caption(frame->pos() + QPoint(8, 0), QSize(metrics.horizontalAdvance(frame->title()), metrics.height()));
        texts.push_back({frame->objectName(), caption, frame->palette().color(QPalette::WindowText), false});
    }
    return texts;
}

} // namespace

TEST(ServerConsolePicture, EveryTextStaysReadableAfterAMinimize)
{
    // The pictures the program ships with.
    const QString shipped = QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QStringLiteral("../../demo/system"));
    ASSERT_TRUE(QFileInfo::exists(shipped + QStringLiteral("/cwf50043.jpg"))) << shipped.toStdString();
    ScopedEnvironment systemFolder("PELMORA_SYSTEM_DIR", shipped.toLocal8Bit());

    pelmora::ServerConsole console;
    console.show();
    console.setWindowState(Qt::WindowMinimized);
    for (Qt::WindowState state : {Qt::WindowNoState, Qt::WindowMaximized}) {
        console.setWindowState(state);
        ASSERT_TRUE(console.pictureSource().endsWith(QStringLiteral("cwf50043.jpg")));
        for (const TextOnPicture& text : TextsOnPicture(console)) {
            const double ratio = Contrast(RelativeLuminance(text.colour), BackgroundLuminance(console, text.area));
            // The contrast asked of readable text: 4.5 to 1, or 3 to 1 for large text.
            EXPECT_GE(ratio, text.large ? 3.0 : 4.5)
                << text.name.toStdString() << (state == Qt::WindowMaximized ? " maximized" : " normal");
        }
    }
}
