// The server and client setup windows: what their buttons, keys and close box store.
#include "ViewTestSupport.h"

#include "core/SetupForms.h"
#include "views/ClientSetupView.h"
#include "views/ServerSetupView.h"
#include "support/RowName.h"

#include <QMessageBox>
#include <QPushButton>

using namespace corvanet;
using namespace viewtest;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name


// A server setup form and its view, with the form declared first so it exists before the view is
// built on it.
class ServerSetupViewTest : public ControlFixture {
protected:
    ServerSetupForm form;
    ServerSetupView view{form};
    QLineEdit* port() { return child<QLineEdit>(view, QStringLiteral("txtPortLocal")); }
    QLineEdit* connections() { return child<QLineEdit>(view, QStringLiteral("txtNumConnection")); }
};

// Apply stores both the port and the connection count, confirms the form, then closes the view.
TEST_F(ServerSetupViewTest, ApplyStoresThePortAndTheHiddenNumberAndCloses)
{
    view.show();
    port()->setText(QStringLiteral("4321"));
    connections()->setText(QStringLiteral("3"));
    child<QPushButton>(view, QStringLiteral("cmdApply"))->click();

    EXPECT_EQ(control->property("PortLocal").toInt(), 4321);
    EXPECT_EQ(control->property("NumConnection").toInt(), 3);
    EXPECT_TRUE(form.isConfirmed());
    EXPECT_TRUE(form.isClosed());
    EXPECT_FALSE(view.isVisible());
}

TEST_F(ServerSetupViewTest, EnterInThePortBoxPressesApply)
{
    view.show();
    typeInto(port(), QStringLiteral("2000"));
    // Enter in the port box acts as Apply.
    pressEnter(port());

    EXPECT_EQ(control->property("PortLocal").toInt(), 2000);
    EXPECT_TRUE(form.isClosed());
}

TEST_F(ServerSetupViewTest, APortPast32BitsIsShownAndKeepsTheDialogOpen)
{
    view.show();
    // 2147483648 is one more than the largest signed 32-bit value.
    port()->setText(QStringLiteral("2147483648"));
    QString shown;
    onNextModal<QMessageBox>([&shown](QMessageBox* box) {
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    child<QPushButton>(view, QStringLiteral("cmdApply"))->click();

    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown, form.errorText);
    EXPECT_FALSE(form.isClosed());
    EXPECT_TRUE(view.isVisible());
    // Nothing is stored and nothing is confirmed. PortLocal keeps 1024, and the box shows the
    // form's own error text.
    EXPECT_EQ(control->property("PortLocal").toInt(), 1024);
    EXPECT_FALSE(form.isConfirmed());

    // Corrected, the same dialog applies.
    port()->setText(QStringLiteral("5000"));
    child<QPushButton>(view, QStringLiteral("cmdApply"))->click();
    EXPECT_EQ(control->property("PortLocal").toInt(), 5000);
    EXPECT_TRUE(form.isClosed());
    EXPECT_TRUE(form.isConfirmed());
}

class ClientSetupViewTest : public ControlFixture {
protected:
    ClientSetupForm form;
    ClientSetupView view{form};
};

TEST_F(ClientSetupViewTest, ConnectStoresThePortAndTheHostExactlyAsTyped)
{
    view.show();
    child<QLineEdit>(view, QStringLiteral("txtPortRemote"))->setText(QStringLiteral("2001"));
    child<QLineEdit>(view, QStringLiteral("txtHostRemote"))->setText(QStringLiteral(" Lab-PC "));
    child<QPushButton>(view, QStringLiteral("cmdConnect"))->click();

    EXPECT_EQ(control->property("PortRemote").toInt(), 2001);
    // The host is stored with its surrounding spaces, exactly as typed.
    EXPECT_EQ(control->property("HostRemote").toString(), QStringLiteral(" Lab-PC "));
    EXPECT_TRUE(form.isConfirmed());
    EXPECT_FALSE(view.isVisible());
}

TEST_F(ClientSetupViewTest, APortPast32BitsIsShownAndKeepsTheDialogOpen)
{
    view.show();
    // -2147483649 is one below the smallest signed 32-bit value.
    child<QLineEdit>(view, QStringLiteral("txtPortRemote"))->setText(QStringLiteral("-2147483649"));
    bool shown = false;
    onNextModal<QMessageBox>([&shown](QMessageBox* box) {
        shown = true;
        box->button(QMessageBox::Ok)->click();
    });
    child<QPushButton>(view, QStringLiteral("cmdConnect"))->click();

    EXPECT_TRUE(shown);
    EXPECT_TRUE(view.isVisible());
    EXPECT_FALSE(form.isConfirmed());
    // The host stays empty as well: a refused port stops Connect before either field is written.
    EXPECT_EQ(control->property("HostRemote").toString(), QString());
    view.close();
}

// Every way out that is not Apply or Connect stores nothing and confirms nothing.
struct LeaveCase {
    const char* name;
    bool client;
    // How the view is left: the Cancel button, the window's close box, or Escape pressed in an
    // edit.
    enum { CancelButton, CloseBox, EscapeKey } how;
};

class LeaveWithoutStoring : public ControlFixture, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(LeaveWithoutStoring, StoresNothing)
{
    const LeaveCase& c = GetParam();
    ServerSetupForm serverForm;
    ClientSetupForm clientForm;
    std::unique_ptr<QDialog> view;
    // Both form types are used through FormModel, so the checks below do not depend on which view
    // was built.
    FormModel* form = nullptr;
    if (c.client) {
        view = std::make_unique<ClientSetupView>(clientForm);
        form = &clientForm;
    } else {
        view = std::make_unique<ServerSetupView>(serverForm);
        form = &serverForm;
    }
    view->show();
    // Puts 7777 in every edit, so any value that leaked into the control would differ from its
    // defaults.
    for (QLineEdit* edit : view->findChildren<QLineEdit*>())
        edit->setText(QStringLiteral("7777"));

    switch (c.how) {
    case LeaveCase::CancelButton:
        child<QPushButton>(*view, QStringLiteral("cmdCancel"))->click();
        break;
    case LeaveCase::CloseBox:
        view->close();
        break;
    case LeaveCase::EscapeKey:
        // Escape goes to the first line edit the view contains, so the key takes the path a user's
        // keystroke would.
        pressKey(view->findChild<QLineEdit*>(), Qt::Key_Escape);
        break;
    }

    EXPECT_TRUE(form->isClosed());
    EXPECT_FALSE(view->isVisible());
    // The defaults are ports 1024, 1 connection and an empty host.
    EXPECT_EQ(control->property("PortLocal").toInt(), 1024);
    EXPECT_EQ(control->property("PortRemote").toInt(), 1024);
    EXPECT_EQ(control->property("NumConnection").toInt(), 1);
    EXPECT_EQ(control->property("HostRemote").toString(), QString());
    EXPECT_FALSE(form->isConfirmed());
}

INSTANTIATE_TEST_SUITE_P(Views, LeaveWithoutStoring,
                         ::testing::Values(LeaveCase{"ServerCancel", false, LeaveCase::CancelButton},
                                           LeaveCase{"ServerCloseBox", false, LeaveCase::CloseBox},
                                           LeaveCase{"ServerEscape", false, LeaveCase::EscapeKey},
                                           LeaveCase{"ClientCancel", true, LeaveCase::CancelButton},
                                           LeaveCase{"ClientCloseBox", true, LeaveCase::CloseBox},
                                           LeaveCase{"ClientEscape", true, LeaveCase::EscapeKey}),
                         testsupport::RowName());

} // namespace
