#include "corvanet/WidgetsHost.h"

#include "core/SetupForms.h"
#include "platform/FormModel.h"
#include "settings/SerialSetupForm.h"
#include "views/ClientSetupView.h"
#include "views/SerialSetupView.h"
#include "views/ServerSetupView.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <utility>
#include <vector>

namespace corvanet {

namespace {

std::map<QString, WidgetsHost::ViewFactory>& views()
{
    static std::map<QString, WidgetsHost::ViewFactory> registry;
    return registry;
}

// A factory for the view View of the form model Form.
template <class View, class Form>
WidgetsHost::ViewFactory viewOf()
{
    return [](FormModel& model, QWidget* parent) -> std::unique_ptr<QDialog> {
        auto* form = qobject_cast<Form*>(&model);
        if (!form)
            return nullptr;
        return std::make_unique<View>(*form, parent);
    };
}

// The control's own dialogs; a program may have registered its own views for them first.
void registerControlViews()
{
    views().try_emplace(QStringLiteral("frmServerSetup"), viewOf<ServerSetupView, ServerSetupForm>());
    views().try_emplace(QStringLiteral("frmClientSetup"), viewOf<ClientSetupView, ClientSetupForm>());
    views().try_emplace(QStringLiteral("frmSerialComSetup"), viewOf<SerialSetupView, SerialSetupForm>());
}

struct ButtonChoice {
    QMessageBox::StandardButton standard; // NoButton for a button Qt has no standard for
    const char* text;                      // its text then
    int answer;
};

// The button sets, numbered as in the style's low three bits, and the answer that Escape or
// the close box gives (the set's cancelling button, or its only button).
struct ButtonSet {
    std::vector<ButtonChoice> buttons;
    int escapeAnswer;
};

ButtonSet buttonSetOf(int style)
{
    using B = QMessageBox::StandardButton;
    switch (style & 7) {
    case Host::ButtonsOkCancel:
        return {{{B::Ok, nullptr, Host::Ok}, {B::Cancel, nullptr, Host::Cancel}}, Host::Cancel};
    case Host::ButtonsAbortRetryIgnore:
        return {{{B::Abort, nullptr, Host::Abort}, {B::Retry, nullptr, Host::Retry}, {B::Ignore, nullptr, Host::Ignore}},
                Host::Abort};
    case Host::ButtonsYesNoCancel:
        return {{{B::Yes, nullptr, Host::Yes}, {B::No, nullptr, Host::No}, {B::Cancel, nullptr, Host::Cancel}},
                Host::Cancel};
    case Host::ButtonsYesNo:
        return {{{B::Yes, nullptr, Host::Yes}, {B::No, nullptr, Host::No}}, Host::No};
    case Host::ButtonsRetryCancel:
        return {{{B::Retry, nullptr, Host::Retry}, {B::Cancel, nullptr, Host::Cancel}}, Host::Cancel};
    case Host::ButtonsCancelTryContinue:
        return {{{B::Cancel, nullptr, Host::Cancel},
                 {B::NoButton, "&Try Again", Host::TryAgain},
                 {B::NoButton, "C&ontinue", Host::Continue}},
                Host::Cancel};
    default:
        return {{{B::Ok, nullptr, Host::Ok}}, Host::Ok};
    }
}

QMessageBox::Icon iconOf(int style)
{
    switch (style & 0x70) {
    case Host::IconCritical:
        return QMessageBox::Critical;
    case Host::IconQuestion:
        return QMessageBox::Question;
    case Host::IconExclamation:
        return QMessageBox::Warning;
    case Host::IconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Texts of the control separate lines with a carriage return (alone or before a line feed).
QString withLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Beside its title a window's title bar holds its icon and up to three buttons.
constexpr int kTitleBarExtras = 120;

// A message box sizes itself by its text; a short text ("Closed") would leave no room for its
// title. The box's layout gets a row at least as wide as the title bar needs.
void makeRoomForTitle(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int needed = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarExtras;
    grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

WidgetsHost::WidgetsHost(QWidget* parentWindow, QObject* parent)
    : QObject(parent)
    , m_parentWindow(parentWindow)
{
    registerControlViews();
}

void WidgetsHost::registerView(const QString& formName, ViewFactory factory)
{
    views()[formName] = std::move(factory);
}

int WidgetsHost::messageBox(const QString& text, int style, const QString& title)
{
    QMessageBox box(iconOf(style), title.isEmpty() ? programTitle() : title, withLineBreaks(text),
                    QMessageBox::NoButton, m_parentWindow);
    box.setTextFormat(Qt::PlainText);

    const ButtonSet set = buttonSetOf(style);
    std::vector<std::pair<QAbstractButton*, int>> answers;
    QAbstractButton* escape = nullptr;
    for (const ButtonChoice& choice : set.buttons) {
        QAbstractButton* button = choice.standard != QMessageBox::NoButton
                                      ? box.addButton(choice.standard)
                                      : box.addButton(QString::fromLatin1(choice.text), QMessageBox::AcceptRole);
        answers.emplace_back(button, choice.answer);
        if (choice.answer == set.escapeAnswer)
            escape = button;
    }
    box.setEscapeButton(escape);
    // The first button is the default, unless the style names the second (256) or third (512).
    const size_t defaultIndex = size_t((style >> 8) & 3);
    if (defaultIndex < answers.size())
        if (auto* push = qobject_cast<QPushButton*>(answers[defaultIndex].first))
            box.setDefaultButton(push);

    makeRoomForTitle(box);
    // It holds up its own window only, so the program's other windows (the main window
    // among them) can still be closed while it waits for an answer.
    if (m_parentWindow)
        box.setWindowModality(Qt::WindowModal);
    box.exec();
    for (const auto& [button, answer] : answers)
        if (box.clickedButton() == button)
            return answer;
    return set.escapeAnswer;
}

void WidgetsHost::propertyChanged(QObject* control, const QString& name)
{
    emit propertyChangedSignal(control, name);
}

bool WidgetsHost::runModalForm(FormModel& form)
{
    if (form.isClosed())
        return form.isConfirmed();
    const auto found = views().find(form.formName());
    std::unique_ptr<QDialog> dialog =
        found != views().end() && found->second ? found->second(form, m_parentWindow) : nullptr;
    if (!dialog) {
        // Nothing can show this form: it is answered as if its close box were pressed.
        form.closeBox();
        return form.isConfirmed();
    }
    QPointer<QDialog> window(dialog.get());
    connect(&form, &FormModel::closed, dialog.get(), [window] {
        if (window)
            window->done(QDialog::Accepted);
    });
    dialog->exec();
    // A window ended some other way than by its form (e.g. hidden by a program) counts as the
    // close box, so the caller always finds the form closed.
    if (!form.isClosed())
        form.closeBox();
    return form.isConfirmed();
}

void WidgetsHost::processPendingEvents()
{
    QCoreApplication::processEvents();
}

} // namespace corvanet
