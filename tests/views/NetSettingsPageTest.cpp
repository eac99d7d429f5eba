// The "Net Settings" page model: it reads and writes the first selected control's network
// properties by name, in its working order, and stops at the first value a property refuses.
#include "ViewTestSupport.h"

#include "corvanet/ControlError.h"
#include "settings/NetSettingsPage.h"
#include "support/RowName.h"

using namespace corvanet;
using namespace viewtest;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name


// Adds a fresh NetSettingsPage to the control fixture for each test, so every test starts with the
// page's design texts in its fields and its changed flag clear.
class NetSettingsPageTest : public ControlFixture {
protected:
    // Flattens the host's recorded property notifications to their names in arrival order, so a
    // test can compare the whole write sequence of one Apply as a single list.
    QStringList notified() const
    {
        QStringList names;
        for (const auto& change : host.propertyChanges)
            names << change.name;
        return names;
    }
    // Puts the design texts into the control, so that giving it to the page changes no field.
    void giveControlTheDesignTexts() { control->SetPropertyHostRemote(QStringLiteral("999.999.999.999")); }

    NetSettingsPage page;
};

TEST_F(NetSettingsPageTest, SelectionChangedShowsTheControlsValuesAsText)
{
    control->setProperty("TerminalType", QStringLiteral("Client"));
    control->setProperty("PortLocal", 4000);
    control->setProperty("NumConnection", 5);
    control->setProperty("PortRemote", 2048);
    control->setProperty("HostRemote", QStringLiteral("10.0.0.7"));

    // A one-control selection fills each field from the control's property of the same name,
    // turning the numbers into decimal text, so 4000 becomes "4000".
    page.SelectionChanged({control.get()});

    EXPECT_EQ(page.cboTerminalType, QStringLiteral("Client"));
    EXPECT_EQ(page.txtPortLocal, QStringLiteral("4000"));
    EXPECT_EQ(page.txtNumConnection, QStringLiteral("5"));
    EXPECT_EQ(page.txtPortRemote, QStringLiteral("2048"));
    EXPECT_EQ(page.txtHostRemote, QStringLiteral("10.0.0.7"));
    // Filling the fields runs their change handlers like an edit does.
    EXPECT_TRUE(page.isChanged());
}

TEST_F(NetSettingsPageTest, NegativeNumbersAreShownAsDecimalText)
{
    // The property is signed, so -5 is shown with its sign rather than as a large unsigned value.
    control->SetPropertyPortRemote(-5);
    page.SelectionChanged({control.get()});
    EXPECT_EQ(page.txtPortRemote, QStringLiteral("-5"));
}

// Because the control holds the design texts, every field is assigned the value it already has,
// and no change handler marks the page.
TEST_F(NetSettingsPageTest, FieldsThatDoNotChangeLeaveThePageUnchanged)
{
    giveControlTheDesignTexts();
    page.SelectionChanged({control.get()});
    EXPECT_FALSE(page.isChanged());
    EXPECT_TRUE(host.propertyChanges.isEmpty()) << "reading notifies nothing";
}

// With no control selected, the fields keep the design texts, and Apply finds nothing to write to;
// the control's TerminalType stays at its default "Server".
TEST_F(NetSettingsPageTest, AnEmptySelectionKeepsTheFieldsAndAppliesNothing)
{
    page.SelectionChanged({});
    EXPECT_EQ(page.txtHostRemote, QStringLiteral("999.999.999.999"));
    page.cboTerminalType = QStringLiteral("Client");
    EXPECT_NO_THROW(page.ApplyChanges());
    EXPECT_EQ(control->property("TerminalType").toString(), QStringLiteral("Server"));
}

// The selected control is destroyed before Apply. Because the settings are held once per process,
// the fixture's control would read 9 if the write had reached the destroyed one; 1024 shows that
// nothing was written and nothing threw.
TEST_F(NetSettingsPageTest, AControlGoneSinceTheSelectionIsNotWritten)
{
    auto other = std::make_unique<Tarlink>(host);
    page.SelectionChanged({other.get()});
    other.reset();
    page.txtPortLocal = QStringLiteral("9");
    EXPECT_NO_THROW(page.ApplyChanges());
    EXPECT_EQ(control->property("PortLocal").toInt(), 1024);
}

using Handler = void (NetSettingsPage::*)();

// One row per change handler: the name labels the generated test, and the member-function pointer
// is called on a page built inside the test.
struct HandlerCase {
    const char* name;
    Handler handler;
};

// No control fixture is needed here; the handlers act only on the page's own flag.
class ChangeHandler : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(ChangeHandler, MarksThePageChangedAndLeavesTheFields)
{
    NetSettingsPage page;
    bool signalled = false;
    // The lambda keeps the last value the signal carried, so a true value shows that the handler
    // announced the change.
    QObject::connect(&page, &NetSettingsPage::changedFlagChanged, [&signalled](bool changed) { signalled = changed; });
    ASSERT_FALSE(page.isChanged());
    (page.*GetParam().handler)();
    EXPECT_TRUE(page.isChanged());
    EXPECT_TRUE(signalled);
    // The handler leaves the field texts alone; PortLocal still shows its design text "1024".
    EXPECT_EQ(page.txtPortLocal, QStringLiteral("1024"));
    (page.*GetParam().handler)();
    EXPECT_TRUE(page.isChanged()) << "the page never clears the flag";
}

INSTANTIATE_TEST_SUITE_P(
    Views, ChangeHandler,
    ::testing::Values(HandlerCase{"TerminalTypeChange", &NetSettingsPage::cboTerminalType_Change},
                      HandlerCase{"TerminalTypeDropDown", &NetSettingsPage::cboTerminalType_DropDown},
                      HandlerCase{"PortLocalChange", &NetSettingsPage::txtPortLocal_Change},
                      HandlerCase{"NumConnectionChange", &NetSettingsPage::txtNumConnection_Change},
                      HandlerCase{"PortRemoteChange", &NetSettingsPage::txtPortRemote_Change},
                      HandlerCase{"HostRemoteChange", &NetSettingsPage::txtHostRemote_Change}),
    testsupport::RowName());

// Every field is set to a value that differs from the control's, so each step writes something and
// the notification list shows the full working order.
TEST_F(NetSettingsPageTest, ApplyWritesEveryFieldThroughTheSettersInOrder)
{
    page.SelectionChanged({control.get()});
    page.cboTerminalType = QStringLiteral("Client");
    page.txtPortLocal = QStringLiteral("1100");
    page.txtNumConnection = QStringLiteral("4");
    page.txtPortRemote = QStringLiteral("1200");
    page.txtHostRemote = QStringLiteral(" host.example ");

    page.ApplyChanges();

    EXPECT_EQ(control->property("TerminalType").toString(), QStringLiteral("Client"));
    EXPECT_EQ(control->property("PortLocal").toInt(), 1100);
    EXPECT_EQ(control->property("NumConnection").toInt(), 4);
    EXPECT_EQ(control->property("PortRemote").toInt(), 1200);
    // The host text is stored with its leading and trailing spaces, so Apply does not trim.
    EXPECT_EQ(control->property("HostRemote").toString(), QStringLiteral(" host.example "));
    EXPECT_EQ(notified(), (QStringList{"TerminalType", "PortLocal", "NumConnection", "PortRemote", "HostRemote"}));
    for (const auto& change : host.propertyChanges)
        EXPECT_EQ(change.control, control.get());
}

// Only the number fields are parsed; the terminal type and host are stored as text, and even an
// empty terminal type is accepted.
TEST_F(NetSettingsPageTest, AnyTerminalTypeAndHostTextIsApplied)
{
    page.SelectionChanged({control.get()});
    page.cboTerminalType = QString();
    page.txtHostRemote = QStringLiteral("not checked at all");
    page.ApplyChanges();
    EXPECT_EQ(control->property("TerminalType").toString(), QString());
    EXPECT_EQ(control->property("HostRemote").toString(), QStringLiteral("not checked at all"));
}

// A number field the property refuses: the steps before it are written, the rest are not.
struct RefusedCase {
    const char* name;
    // Pointer to the page field that receives the refused text, overwriting the valid value set
    // before it.
    QString NetSettingsPage::*field;
    const char* text;
    // Names the host should record before the refusal, in working order; only the steps ahead of
    // the refused field appear.
    QStringList written;
};

class RefusedNumber : public NetSettingsPageTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedNumber, EndsTheApplyWithAnErrorAfterTheEarlierSteps)
{
    const RefusedCase& c = GetParam();
    page.SelectionChanged({control.get()});
    page.cboTerminalType = QStringLiteral("Client");
    page.txtPortLocal = QStringLiteral("1100");
    page.txtNumConnection = QStringLiteral("4");
    page.txtPortRemote = QStringLiteral("1200");
    page.txtHostRemote = QStringLiteral("typed-host");
    page.*c.field = QString::fromLatin1(c.text);
    // Clears the notifications from the fixture and the selection, so only the writes made by this
    // Apply are compared.
    host.clear();

    EXPECT_THROW(page.ApplyChanges(), ControlError);

    EXPECT_EQ(notified(), c.written);
    EXPECT_EQ(control->property("TerminalType").toString(), QStringLiteral("Client"));
    EXPECT_EQ(control->property("HostRemote").toString(), QString()) << "the last step is never reached";
    EXPECT_EQ(control->property("PortRemote").toInt(), 1024);
    // The defaults are 1 connection and port 1024. For the NumConnectionPast32Bits row, written
    // holds TerminalType and PortLocal, so PortLocal reads 1100 and NumConnection stays 1.
    EXPECT_EQ(control->property("NumConnection").toInt(), c.written.contains("NumConnection") ? 4 : 1);
    EXPECT_EQ(control->property("PortLocal").toInt(), c.written.contains("PortLocal") ? 1100 : 1024);
}

// Each row is text the conversion to a 32-bit int refuses. "2147483648" is 2^31, one more than the
// largest signed 32-bit value; "80x" has trailing letters, and "" has no digits at all.
INSTANTIATE_TEST_SUITE_P(
    Views, RefusedNumber,
    ::testing::Values(
        RefusedCase{"PortLocalLetters", &NetSettingsPage::txtPortLocal, "abc", {"TerminalType"}},
        RefusedCase{"PortLocalEmpty", &NetSettingsPage::txtPortLocal, "", {"TerminalType"}},
        RefusedCase{"NumConnectionPast32Bits", &NetSettingsPage::txtNumConnection, "1e10", {"TerminalType", "PortLocal"}},
        RefusedCase{"PortRemotePast32Bits", &NetSettingsPage::txtPortRemote, "2147483648",
                    {"TerminalType", "PortLocal", "NumConnection"}},
        RefusedCase{"PortRemoteTrailingLetters", &NetSettingsPage::txtPortRemote, "80x",
                    {"TerminalType", "PortLocal", "NumConnection"}}),
    testsupport::RowName());

// The error text carries both the property name and the refused text, so a message built from it
// can point the user to the field.
TEST_F(NetSettingsPageTest, TheErrorNamesThePropertyAndTheText)
{
    page.SelectionChanged({control.get()});
    page.txtPortLocal = QStringLiteral("abc");
    try {
        page.ApplyChanges();
        FAIL() << "no error";
    } catch (const ControlError& error) {
        const QString what = QString::fromStdString(error.what());
        EXPECT_TRUE(what.contains(QLatin1String("PortLocal"))) << error.what();
        EXPECT_TRUE(what.contains(QLatin1String("abc"))) << error.what();
    }
}

TEST_F(NetSettingsPageTest, WithTwoControlsOnlyTheFirstIsReadAndWritten)
{
    auto second = std::make_unique<Tarlink>(host);
    control->SetPropertyPortRemote(3000);
    // Only the first control is read: the field shows the 3000 set on it.
    page.SelectionChanged({control.get(), second.get()});
    EXPECT_EQ(page.txtPortRemote, QStringLiteral("3000"));

    page.txtPortRemote = QStringLiteral("3001");
    page.txtHostRemote = QStringLiteral("peer");
    host.clear();
    page.ApplyChanges();

    // Five notifications, one per Apply step, and each of them is for the first control.
    ASSERT_EQ(host.propertyChanges.size(), 5);
    for (const auto& change : host.propertyChanges)
        EXPECT_EQ(change.control, control.get()) << change.name.toStdString();
    // The settings are held once per process: the second control reads the new values.
    EXPECT_EQ(second->property("PortRemote").toInt(), 3001);
    EXPECT_EQ(second->property("HostRemote").toString(), QStringLiteral("peer"));
}

TEST_F(NetSettingsPageTest, NamesItselfAsTheNetSettingsPage)
{
    // These values give the page's form name, its tab caption and the terminal types offered in
    // the combo, in that order.
    EXPECT_EQ(page.formName(), QStringLiteral("TLNet"));
    EXPECT_EQ(page.caption(), QStringLiteral("Net Settings"));
    EXPECT_EQ(NetSettingsPage::terminalTypeList(), (QStringList{"Server", "Client"}));
}

} // namespace
