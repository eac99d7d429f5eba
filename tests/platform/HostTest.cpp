// The console host (headless programs) and the recording host (tests).

#include "corvanet/ConsoleHost.h"
#include "platform/FormModel.h"
#include "testing/RecordingHost.h"
#include "support/RowName.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

#include <functional>

using corvanet::ConsoleHost;
using corvanet::FormModel;
using corvanet::Host;
using corvanet::RecordingHost;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// A dialog with one field and an Apply button; its close box counts as Cancel.
class SetupForm : public FormModel {
public:
    // The test form's name, which the recording host lists in formsRun.
    QString formName() const override { return QStringLiteral("frmTestSetup"); }
    QString caption() const override { return QStringLiteral("Test - Setup"); }
    // The close box counts its calls and closes without confirming, so a run that ends here
    // returns false.
    void closeBox() override
    {
        ++closeBoxCalls;
        close();
    }
    // Apply confirms the form as it closes: isConfirmed() and runModalForm() then report true.
    void cmdApply_Click()
    {
        applied = true;
        closeConfirmed();
    }

    // Kept unchanged when there is no script, which is what the "NoScript" row expects.
    QString txtPort = QStringLiteral("1024");
    bool applied = false;
    int closeBoxCalls = 0;
};

// Runs `during` with every log message captured.
QStringList captureLog(const std::function<void()>& during)
{
    // Static, because only a lambda without captures converts to the QtMessageHandler function
    // pointer; it points at the local list for as long as `during` runs.
    static QStringList* sink = nullptr;
    QStringList lines;
    sink = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& message) {
            // Each captured line is "category|message", e.g. "corvanet.platform|message: ...".
            sink->append(QString::fromLatin1(context.category) + u'|' + message);
        });
    during();
    // The earlier handler is put back before the sink is cleared, so no message reaches a null
    // sink.
    qInstallMessageHandler(previous);
    sink = nullptr;
    return lines;
}

// --- Recording host ------------------------------------------------------------------------

TEST(HostRecording, RecordsMessageBoxesAndAnswersFromTheQueueThenOk)
{
    RecordingHost host;
    // Answers are used up in the order they were queued; once the queue is empty, the host answers
    // Ok.
    host.queueAnswer(Host::Retry);
    host.queueAnswer(Host::Cancel);

    EXPECT_EQ(host.messageBox(QStringLiteral("first"), Host::ButtonsRetryCancel, QStringLiteral("T1")), Host::Retry);
    // A raw style number is recorded as given.
    EXPECT_EQ(host.messageBox(QStringLiteral("second"), 22), Host::Cancel);
    EXPECT_EQ(host.messageBox(QStringLiteral("third")), Host::Ok);

    ASSERT_EQ(host.messageBoxes.size(), 3);
    EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("first"));
    EXPECT_EQ(host.messageBoxes[0].style, int(Host::ButtonsRetryCancel));
    EXPECT_EQ(host.messageBoxes[0].title, QStringLiteral("T1"));
    EXPECT_EQ(host.messageBoxes[1].style, 22);
    // Without arguments the style is ButtonsOk and the title is empty.
    EXPECT_EQ(host.messageBoxes[2].style, int(Host::ButtonsOk));
    EXPECT_TRUE(host.messageBoxes[2].title.isEmpty());
}

TEST(HostRecording, RecordsPropertyChangesInOrderWithTheirControl)
{
    RecordingHost host;
    // Two objects, so the records can be told apart by their control pointer.
    QObject a;
    QObject b;
    host.propertyChanged(&a, QStringLiteral("PortLocal"));
    host.propertyChanged(&b, QStringLiteral("HostRemote"));

    ASSERT_EQ(host.propertyChanges.size(), 2);
    EXPECT_EQ(host.propertyChanges[0].control, &a);
    EXPECT_EQ(host.propertyChanges[0].name, QStringLiteral("PortLocal"));
    EXPECT_EQ(host.propertyChanges[1].control, &b);
    EXPECT_EQ(host.propertyChanges[1].name, QStringLiteral("HostRemote"));
}

struct FormCase {
    const char* name;
    std::function<void(FormModel&)> script; // empty: no script
    bool applied;
    int closeBoxCalls;
    QString port;
};

class HostRecordingForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(HostRecordingForm, RunsTheScriptAndLeavesTheFormClosed)
{
    const FormCase& row = GetParam();
    RecordingHost host;
    // runModalForm hands the form to this script; an empty script leaves the form as it is.
    host.formScript = row.script;
    SetupForm form;

    const bool confirmed = host.runModalForm(form);

    EXPECT_EQ(confirmed, row.applied) << "the form's answer comes back from running it";
    EXPECT_EQ(form.isConfirmed(), row.applied);
    EXPECT_TRUE(form.isClosed());
    EXPECT_EQ(form.applied, row.applied);
    EXPECT_EQ(form.closeBoxCalls, row.closeBoxCalls);
    EXPECT_EQ(form.txtPort, row.port);
    // One entry per run, holding the form's formName().
    EXPECT_EQ(host.formsRun, QStringList{QStringLiteral("frmTestSetup")});
}

// Apply confirms without using the close box; a script that leaves the form open, or no script at
// all, ends with exactly one close-box call and no confirmation.
INSTANTIATE_TEST_SUITE_P(
    Host, HostRecordingForm,
    ::testing::Values(FormCase{"ScriptPressesApply",
                               [](FormModel& f) {
                                   // These rows only run against SetupForm, so the downcast
                                   // reaches its fields.
                                   auto& form = static_cast<SetupForm&>(f);
                                   form.txtPort = QStringLiteral("5000");
                                   form.cmdApply_Click();
                               },
                               true, 0, QStringLiteral("5000")},
                      FormCase{"ScriptLeavesTheFormOpen",
                               [](FormModel& f) { static_cast<SetupForm&>(f).txtPort = QStringLiteral("7"); }, false,
                               1, QStringLiteral("7")},
                      FormCase{"NoScript", {}, false, 1, QStringLiteral("1024")}),
    testsupport::RowName());

TEST(HostRecording, ProcessPendingEventsCountsAndRunsWaitingEvents)
{
    RecordingHost host;
    bool ran = false;
    // A zero-delay timer waits in the event queue until events are processed, so `ran` shows that
    // processPendingEvents dispatched it.
    QTimer::singleShot(0, [&] { ran = true; });
    host.processPendingEvents();
    EXPECT_TRUE(ran);
    EXPECT_EQ(host.processPendingEventsCalls, 1);
}

TEST(HostRecording, ClearForgetsRecordsAnswersAndScript)
{
    RecordingHost host;
    QObject control;
    // Every kind of record is filled: one answer used up, one left queued, a property change, a
    // script and a call count.
    host.queueAnswer(Host::No);
    host.messageBox(QStringLiteral("x"));
    host.queueAnswer(Host::Yes);
    host.propertyChanged(&control, QStringLiteral("Parity1"));
    host.formScript = [](FormModel&) {};
    host.processPendingEvents();

    host.clear();

    EXPECT_TRUE(host.messageBoxes.isEmpty());
    EXPECT_TRUE(host.propertyChanges.isEmpty());
    EXPECT_FALSE(host.formScript);
    EXPECT_EQ(host.processPendingEventsCalls, 0);
    // The queued Yes is gone, so Ok comes back even though the buttons offered are Yes and No.
    EXPECT_EQ(host.messageBox(QStringLiteral("y"), Host::ButtonsYesNo), Host::Ok) << "queued answers are gone";
}

// --- Console host --------------------------------------------------------------------------

struct ButtonCase {
    const char* name;
    int style;
    int answer;
};

class HostConsoleAnswer : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(HostConsoleAnswer, MessageBoxAnswersWithTheFirstButton)
{
    ConsoleHost host;
    int answer = 0;
    // captureLog keeps the console host's log line out of the test output.
    captureLog([&] { answer = host.messageBox(QStringLiteral("text"), GetParam().style); });
    EXPECT_EQ(answer, GetParam().answer);
}

// Icon values added to the style do not change the answer: only the button set decides it, and a
// style with no buttons answers Ok, as the "InformationOk" row shows.
INSTANTIATE_TEST_SUITE_P(Host, HostConsoleAnswer,
                         ::testing::Values(ButtonCase{"Ok", Host::ButtonsOk, Host::Ok},
                                           ButtonCase{"OkCancel", Host::ButtonsOkCancel, Host::Ok},
                                           ButtonCase{"AbortRetryIgnore", Host::ButtonsAbortRetryIgnore, Host::Abort},
                                           ButtonCase{"YesNoCancel", Host::ButtonsYesNoCancel, Host::Yes},
                                           ButtonCase{"YesNo", Host::ButtonsYesNo, Host::Yes},
                                           ButtonCase{"RetryCancel", Host::ButtonsRetryCancel, Host::Retry},
                                           ButtonCase{"CancelTryContinue", Host::ButtonsCancelTryContinue, Host::Cancel},
                                           ButtonCase{"CriticalCancelTryContinue", 22, Host::Cancel},
                                           ButtonCase{"QuestionYesNo", Host::IconQuestion + Host::ButtonsYesNo, Host::Yes},
                                           ButtonCase{"InformationOk", Host::IconInformation, Host::Ok}),
                         testsupport::RowName());

TEST(HostConsole, MessageBoxIsOneLogLineWithLineBreaksShown)
{
    ConsoleHost host;
    const QStringList lines = captureLog([&] {
        // "\r", "\r\n" and "\n" each become one " / ": the space before "\r" plus " / " gives
        // "occur:  / Description", and "\r\n" counts as a single break.
        host.messageBox(QStringLiteral("Error has occur: \rDescription: refused\r\nagain\nend"), 16,
                        QStringLiteral("Tarlink"));
    });
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("corvanet.platform|message: Tarlink: Error has occur:  / Description: refused / "
                                       "again / end"));
}

TEST(HostConsole, MessageBoxWithoutTitleNamesTheProgram)
{
    // An empty title is replaced by the application name.
    EXPECT_EQ(ConsoleHost::messageLine(QStringLiteral("hi"), {}),
              QStringLiteral("message: %1: hi").arg(QCoreApplication::applicationName()));
}

TEST(HostConsole, ModalFormIsAnsweredWithItsCloseBox)
{
    // The console host cannot show the form, so it answers with the close box: one call, not
    // confirmed, not applied.
    ConsoleHost host;
    SetupForm form;
    bool confirmed = true;
    captureLog([&] { confirmed = host.runModalForm(form); });
    EXPECT_FALSE(confirmed);
    EXPECT_TRUE(form.isClosed());
    EXPECT_EQ(form.closeBoxCalls, 1);
    EXPECT_FALSE(form.applied);
}

TEST(HostConsole, ProcessPendingEventsRunsWaitingEvents)
{
    ConsoleHost host;
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    // Runs the waiting zero-delay timer without an event loop.
    host.processPendingEvents();
    EXPECT_TRUE(ran);
}

} // namespace
