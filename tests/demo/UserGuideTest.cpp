// The user guide (the help document TARHELP) against what the program does: the numbers the
// serial setup dialog opens with, the messages a user meets, and the command it gives for
// starting a server without windows, run as written.
#include "DemoSupport.h"

#include "HelpWindow.h"
#include "Resources.h"

#include "settings/SerialSetupForm.h"
#include "support/TarlinkProcess.h"
#include "views/SerialSetupView.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QTextBrowser>

#include <gtest/gtest.h>

using namespace demotest;

namespace {

// The guide as the help window shows it, as plain text.
QString GuideText()
{
    ScopedSystemFolder folder; // empty: the built-in guide
    pelmora::HelpWindow help;
    EXPECT_TRUE(help.showDocument(QStringLiteral("TARHELP.hlp")));
    return help.browser()->toPlainText().simplified();
}

} // namespace

TEST(UserGuide, SaysWhichComPortNumbersTheSerialSetupDialogOpensWith)
{
    corvanet::SerialSetupForm form;
    corvanet::SerialSetupView dialog(form);
    auto* first = dialog.findChild<QLineEdit*>(QStringLiteral("txtComPort0"));
    auto* last = dialog.findChild<QLineEdit*>(QStringLiteral("txtComPort15"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);

    const QString guide = GuideText();
    EXPECT_FALSE(guide.contains(QStringLiteral("COM3 unless you change it")));
    const QString opensWith = QStringLiteral("opens with the numbers %1 to %2").arg(first->text(), last->text());
    EXPECT_TRUE(guide.contains(opensWith)) << opensWith.toStdString();
    EXPECT_TRUE(guide.contains(QStringLiteral("(%1 for port 1,").arg(first->text())));
}

TEST(UserGuide, QuotesTheMessagesAUserMeets)
{
    const QString guide = GuideText();
    for (const char* message : {"IP address not Ecxist", "Error has occur:", "No Presence of Server / Connect First",
                                "This Terminal or the other terminal is not connected OR"}) {
        EXPECT_TRUE(guide.contains(QString::fromLatin1(message))) << message;
    }
}

TEST(UserGuide, ItsTarlinkServeCommandStartsAServer)
{
    const QString guide = GuideText();
    const QRegularExpressionMatch command =
        QRegularExpression(QStringLiteral("tarlink serve( --[a-z]+ [^ ]+)+")).match(guide);
    ASSERT_TRUE(command.hasMatch()) << "the guide gives no tarlink serve command";
    QStringList arguments = command.captured(0).split(QLatin1Char(' '));
    arguments.removeFirst(); // the program's name
    // Run as written, but on a port the system picks, so the test does not depend on 1024 being free.
    const qsizetype listen = arguments.indexOf(QStringLiteral("--listen"));
    ASSERT_GE(listen, 0);
    arguments[listen + 1] = QStringLiteral("0");

    testsupport::TarlinkProcess server(arguments);
    EXPECT_TRUE(server.waitForStderr(QStringLiteral("listening on"))) << server.stderrText().toStdString();
    EXPECT_TRUE(server.isRunning());
}
