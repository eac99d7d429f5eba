// The Widgets host: message boxes by style, modal forms shown by their views, pending events.
#include "ViewTestSupport.h"

#include "support/Wait.h"

#include "core/SetupForms.h"
#include "settings/SerialSetupForm.h"
#include "views/SerialSetupView.h"
#include "views/ServerSetupView.h"
#include "corvanet/WidgetsHost.h"
#include "support/RowName.h"

#include <QMessageBox>
#include <QPushButton>

using namespace corvanet;
using namespace viewtest;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name


// --- Message boxes ---

struct MessageBoxCase {
    // Row name, which RowName uses to name the instantiated test.
    const char* name;
    // Passed to messageBox as is. In these rows, 0 to 6 picks the buttons and adding 16, 32, 48 or
    // 64 picks the icon, so 2 + 48 gives Abort, Retry and Ignore with the Warning icon.
    int style;
    QStringList buttons; // the texts shown, in order, without access-key marks
    const char* click;   // the button the user presses; nullptr: the close box
    int answer;
    QMessageBox::Icon icon;
};

class MessageBoxStyle : public ::testing::TestWithParam<MessageBoxCase> {};

// Removes every '&', so a marked text such as "&Retry" compares equal to "Retry".
QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

TEST_P(MessageBoxStyle, ShowsItsButtonsAndIconAndReturnsTheAnswer)
{
    const MessageBoxCase& c = GetParam();
    WidgetsHost host;
    QStringList shown;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Registered before messageBox is called, because messageBox blocks in the box's modal loop;
    // the polling timer fires inside that loop and inspects the box there.
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            shown << plain(button->text());
        // With no button to press, the close box is used; the row's answer gives its result, which
        // is OK for a lone OK and Cancel for OK with Cancel.
        if (!c.click) {
            box->close();
            return;
        }
        // Clicks each button whose plain text matches, and that click ends the box's modal run.
        for (QAbstractButton* button : box->buttons())
            if (plain(button->text()) == QLatin1String(c.click))
                button->click();
    });

    const int answer = host.messageBox(QStringLiteral("text"), c.style);

    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(icon, c.icon);
    QStringList expected = c.buttons;
    shown.sort();
    expected.sort(); // the platform's style decides the order on screen
    EXPECT_EQ(shown, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Views, MessageBoxStyle,
    ::testing::Values(
        MessageBoxCase{"OkPlain", 0, {"OK"}, "OK", Host::Ok, QMessageBox::NoIcon},
        MessageBoxCase{"OkCritical", 16, {"OK"}, "OK", Host::Ok, QMessageBox::Critical},
        MessageBoxCase{"OkClosedIsOk", 64, {"OK"}, nullptr, Host::Ok, QMessageBox::Information},
        MessageBoxCase{"OkCancelCancel", 1 + 32, {"OK", "Cancel"}, "Cancel", Host::Cancel, QMessageBox::Question},
        MessageBoxCase{"OkCancelClosedIsCancel", 1, {"OK", "Cancel"}, nullptr, Host::Cancel, QMessageBox::NoIcon},
        MessageBoxCase{"AbortRetryIgnoreRetry", 2 + 48, {"Abort", "Retry", "Ignore"}, "Retry", Host::Retry, QMessageBox::Warning},
        MessageBoxCase{"AbortRetryIgnoreIgnore", 2, {"Abort", "Retry", "Ignore"}, "Ignore", Host::Ignore, QMessageBox::NoIcon},
        MessageBoxCase{"YesNoCancelNo", 3, {"Yes", "No", "Cancel"}, "No", Host::No, QMessageBox::NoIcon},
        MessageBoxCase{"YesNoYes", 4 + 32, {"Yes", "No"}, "Yes", Host::Yes, QMessageBox::Question},
        MessageBoxCase{"RetryCancelRetry", 5 + 16, {"Retry", "Cancel"}, "Retry", Host::Retry, QMessageBox::Critical},
        MessageBoxCase{"CancelTryContinueTryAgain", 6, {"Cancel", "Try Again", "Continue"}, "Try Again", Host::TryAgain, QMessageBox::NoIcon},
        MessageBoxCase{"CancelTryContinueContinue", 6 + 64, {"Cancel", "Try Again", "Continue"}, "Continue", Host::Continue, QMessageBox::Information}),
    testsupport::RowName());

TEST(WidgetsHostMessageBox, CarriageReturnsBreakLinesAndAnEmptyTitleIsTheProgramTitle)
{
    WidgetsHost host;
    host.setProgramTitle(QStringLiteral("Pelmora"));
    QString text, title;
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        title = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    // A lone "\r" and a "\r\n" each become one line feed, and the markup stays as text. With no
    // title given, the program title set above is used, and IconCritical alone yields the single
    // OK button the callback clicks.
    host.messageBox(QStringLiteral("first line\rsecond line\r\nthird <b>line</b>"), Host::IconCritical);

    EXPECT_EQ(text, QStringLiteral("first line\nsecond line\nthird <b>line</b>"));
    EXPECT_EQ(title, QStringLiteral("Pelmora"));
}

TEST(WidgetsHostMessageBox, AGivenTitleIsUsed)
{
    WidgetsHost host;
    QString title;
    Qt::TextFormat format = Qt::AutoText;
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
    // The third argument is the window title. The text must also be set as plain text, so markup
    // like that in the previous test is not rendered.
    host.messageBox(QStringLiteral("x"), Host::ButtonsOk, QStringLiteral("Own title"));
    EXPECT_EQ(title, QStringLiteral("Own title"));
    EXPECT_EQ(format, Qt::PlainText);
}

TEST(WidgetsHostMessageBox, TheStyleCanMakeTheSecondButtonTheDefault)
{
    WidgetsHost host;
    QString defaultButton;
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        defaultButton = box->defaultButton() ? plain(box->defaultButton()->text()) : QString();
        box->close();
    });
    // Adding 256 to the Yes/No style makes No the default; the box is then shut by its close box,
    // for which No is the expected answer.
    EXPECT_EQ(host.messageBox(QStringLiteral("x"), Host::ButtonsYesNo + 256), Host::No);
    EXPECT_EQ(defaultButton, QStringLiteral("No"));
}

// --- Modal forms ---

class WidgetsHostForms : public ControlFixture {
protected:
    // A second host, separate from the fixture's recording host on which the control is built; the
    // forms run modally through this one.
    WidgetsHost widgetsHost;
};

TEST_F(WidgetsHostForms, RunsTheServerSetupViewUntilApplyClosesIt)
{
    ServerSetupForm form;
    QString caption;
    onNextModal<ServerSetupView>([&caption](ServerSetupView* view) {
        caption = view->windowTitle();
        view->findChild<QLineEdit*>(QStringLiteral("txtPortLocal"))->setText(QStringLiteral("3100"));
        view->findChild<QPushButton*>(QStringLiteral("cmdApply"))->click();
    });

    const bool confirmed = widgetsHost.runModalForm(form);

    EXPECT_EQ(caption, QStringLiteral("Tarlink - SetServer"));
    EXPECT_TRUE(form.isClosed());
    // Apply stored the typed port on the fixture's control and closed the form, so runModalForm
    // reports true.
    EXPECT_EQ(control->property("PortLocal").toInt(), 3100);
    EXPECT_TRUE(confirmed);
}

TEST_F(WidgetsHostForms, ARefusedApplyKeepsTheModalRunGoing)
{
    ServerSetupForm form;
    int messages = 0;
    onNextModal<ServerSetupView>([&](ServerSetupView* view) {
        // A port far beyond int's range makes Apply refuse it with a message box.
        view->findChild<QLineEdit*>(QStringLiteral("txtPortLocal"))->setText(QStringLiteral("99999999999"));
        // The refusal's message box, then, with the dialog still running, the close box.
        onNextModal<QMessageBox>([&, view](QMessageBox* box) {
            ++messages;
            box->button(QMessageBox::Ok)->click();
            // Closing the view is queued so that it runs after the message box's own modal run has
            // returned, while the view's run is still going.
            QTimer::singleShot(0, view, [view] { view->close(); });
        });
        view->findChild<QPushButton*>(QStringLiteral("cmdApply"))->click();
        // Apply's click returns only after the message box is gone, and the refused view must
        // still be showing.
        EXPECT_TRUE(view->isVisible());
    });

    const bool confirmed = widgetsHost.runModalForm(form);

    EXPECT_EQ(messages, 1);
    EXPECT_TRUE(form.isClosed());
    EXPECT_FALSE(confirmed);
    // Nothing was stored: PortLocal keeps 1024, its value from the fixture's InitProperties.
    EXPECT_EQ(control->property("PortLocal").toInt(), 1024);
}

TEST_F(WidgetsHostForms, RunsTheSerialSetupViewAndTheCloseBoxStoresNothing)
{
    SerialSetupForm form;
    onNextModal<SerialSetupView>([](SerialSetupView* view) {
        view->findChild<QLineEdit*>(QStringLiteral("txtComPort0"))->setText(QStringLiteral("9"));
        view->close();
    });

    const bool confirmed = widgetsHost.runModalForm(form);

    EXPECT_TRUE(form.isClosed());
    EXPECT_FALSE(confirmed);
    // The close box discarded the typed 9, so row 0 keeps 3, its value in the settings the fixture
    // starts from.
    EXPECT_EQ(shared().ports.value(PortColumn::ComPort, 0).toInt(), 3);
}

// A form nothing is registered to show.
class CountingForm : public FormModel {
public:
    using FormModel::FormModel;
    // No view is registered under this name, apart from the registration that the test below makes
    // and then removes.
    QString formName() const override { return QStringLiteral("frmWithoutView"); }
    QString caption() const override { return QStringLiteral("No view"); }
    // Counts the calls, so a test can check that the host answers a viewless form through its
    // close box exactly once.
    void closeBox() override
    {
        ++closeBoxCalls;
        close();
    }
    int closeBoxCalls = 0;
};

TEST_F(WidgetsHostForms, AFormWithoutAViewIsAnsweredByItsCloseBox)
{
    CountingForm form;
    EXPECT_FALSE(widgetsHost.runModalForm(form));
    EXPECT_EQ(form.closeBoxCalls, 1);
    EXPECT_TRUE(form.isClosed());
}

TEST_F(WidgetsHostForms, ARegisteredViewShowsItsForm)
{
    // A view that ends by hiding itself: the host still finds the form closed afterwards.
    WidgetsHost::registerView(QStringLiteral("frmWithoutView"), [](FormModel&, QWidget* parent) {
        // The factory gets the form and the parent that the host supplies, and hands the dialog to
        // the host through the unique_ptr.
        auto dialog = std::make_unique<QDialog>(parent);
        dialog->setObjectName(QStringLiteral("registeredView"));
        return dialog;
    });
    CountingForm form;
    QString shown;
    onNextModal<QDialog>([&shown](QDialog* dialog) {
        shown = dialog->objectName();
        // The count checked below shows that, after this hide, the host answered the form through
        // its close box once.
        dialog->hide();
    });

    widgetsHost.runModalForm(form);
    // The registry is static, so removing the entry keeps it from reaching tests that run later.
    WidgetsHost::registerView(QStringLiteral("frmWithoutView"), nullptr);

    EXPECT_EQ(shown, QStringLiteral("registeredView"));
    EXPECT_EQ(form.closeBoxCalls, 1);
}

TEST_F(WidgetsHostForms, ControlDialogsRunThroughTheControl)
{
    // GetSerialSetup shows the dialog through the control's host.
    auto serialControl = std::make_unique<Tarlink>(widgetsHost);
    // Both callbacks poll side by side; the QMessageBox one matches only once the failed send's
    // error box appears, after the view has gone.
    onNextModal<SerialSetupView>([](SerialSetupView* view) {
        view->findChild<QLineEdit*>(QStringLiteral("txtComPort1"))->setText(QStringLiteral("12"));
        view->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    });
    onNextModal<QMessageBox>([](QMessageBox* box) { box->close(); }); // not connected: the send fails
    serialControl->GetSerialSetup();
    // Waits until no modal window is left, so the check below runs after both callbacks have done
    // their work.
    EXPECT_TRUE(testsupport::waitUntil([] { return QApplication::activeModalWidget() == nullptr; }));

    EXPECT_EQ(shared().ports.value(PortColumn::ComPort, 1).toInt(), 12);
}

TEST(WidgetsHostEvents, PropertyChangedBecomesASignal)
{
    WidgetsHost host;
    QList<QPair<QObject*, QString>> notices;
    // propertyChanged must be passed on as one propertyChangedSignal carrying the same object
    // pointer and property name.
    QObject::connect(&host, &WidgetsHost::propertyChangedSignal,
                     [&notices](QObject* control, const QString& name) { notices.append({control, name}); });
    QObject control;
    host.propertyChanged(&control, QStringLiteral("PortLocal"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).first, &control);
    EXPECT_EQ(notices.at(0).second, QStringLiteral("PortLocal"));
}

TEST(WidgetsHostEvents, ProcessPendingEventsRunsWaitingEvents)
{
    WidgetsHost host;
    bool ran = false;
    // Because it is queued, the lambda runs only when events are next processed, which
    // processPendingEvents must do before it returns.
    QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    host.processPendingEvents();
    EXPECT_TRUE(ran);
}

} // namespace
