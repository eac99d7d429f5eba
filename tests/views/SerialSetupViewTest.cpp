// The serial setup window: its 16 tabs, and what reaches the port settings table.
#include "ViewTestSupport.h"

#include "settings/SerialSetupForm.h"
#include "views/SerialSetupView.h"
#include "support/RowName.h"

#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

using namespace corvanet;
using namespace viewtest;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name


// Adds a serial setup form to the fixture, along with its view. The view is declared after the
// form, so the form is already constructed when the view is initialized with it.
class SerialSetupViewTest : public ControlFixture {
protected:
    void TearDown() override
    {
        view.hide(); // some tests look at the open window and leave it
        ControlFixture::TearDown();
    }

    SerialSetupForm form;
    SerialSetupView view{form};

    QTabWidget* tabs() { return child<QTabWidget>(view, QStringLiteral("tbsSerialComSetup")); }
    QComboBox* combo(const char* name, int page)
    {
        // Object names are a stem followed by the zero-based page index, so ("cboBPS", 9) finds
        // "cboBPS9", which sits on the tab labelled "Communication Port 10".
        return child<QComboBox>(view, QStringLiteral("%1%2").arg(QLatin1String(name)).arg(page));
    }
    QLineEdit* comPort(int page) { return child<QLineEdit>(view, QStringLiteral("txtComPort%1").arg(page)); }
    // Reads the shared port table, where the row is the page index and the column is the setting.
    QVariant cell(PortColumn column, int row) { return shared().ports.value(column, row); }
};

TEST_F(SerialSetupViewTest, ShowsSixteenPortTabsAndOpensOnTheFirst)
{
    view.show();
    QTabWidget* tabWidget = tabs();
    ASSERT_NE(tabWidget, nullptr);
    ASSERT_EQ(tabWidget->count(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(tabWidget->tabText(i), QStringLiteral("Communication Port %1").arg(i + 1));
    EXPECT_EQ(tabWidget->currentIndex(), 0);
    // Only the current page's widgets are visible, so the second page's port box is hidden while
    // the first tab is shown.
    EXPECT_TRUE(comPort(0)->isVisible());
    EXPECT_FALSE(comPort(1)->isVisible());
}

TEST_F(SerialSetupViewTest, EveryPageHasTheFrameAndTheInitialTexts)
{
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        auto* frame = child<QGroupBox>(view, QStringLiteral("fraGeneralSetup%1").arg(i));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->title(), QStringLiteral("Serial Communication Setup"));
        EXPECT_EQ(combo("cboBPS", i)->currentText(), QStringLiteral("115200"));
        EXPECT_EQ(combo("cboDataBits", i)->currentText(), QStringLiteral("8"));
        EXPECT_EQ(combo("cboParity", i)->currentText(), QStringLiteral("None"));
        EXPECT_EQ(combo("cboStopBits", i)->currentText(), QStringLiteral("1"));
        EXPECT_EQ(combo("cboFlowControl", i)->currentText(), QStringLiteral("None"));
        // The port field starts at the page index plus 2, so page 0 shows "2" and page 15 shows
        // "17".
        EXPECT_EQ(comPort(i)->text(), QString::number(i + 2));
    }
}

TEST_F(SerialSetupViewTest, CombosAreEditableAndListTheirChoices)
{
    struct ListCase {
        const char* combo;
        const QStringList& items;
    } cases[] = {{"cboBPS", SerialSetupForm::bpsList()},
                 {"cboDataBits", SerialSetupForm::dataBitsList()},
                 {"cboParity", SerialSetupForm::parityList()},
                 {"cboStopBits", SerialSetupForm::stopBitsList()},
                 {"cboFlowControl", SerialSetupForm::flowControlList()}};
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.combo);
        // The lists are checked on page 9's combos; they must be editable so that text outside the
        // list can be typed.
        QComboBox* box = combo(c.combo, 9);
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isEditable());
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        EXPECT_EQ(items, c.items);
    }
    EXPECT_EQ(SerialSetupForm::bpsList().size(), 13);
    EXPECT_EQ(SerialSetupForm::parityList(), (QStringList{"Even", "Odd", "None", "Mark", "Space"}));
}

TEST_F(SerialSetupViewTest, FrameKeepsItsPlaceInTheTabControl)
{
    view.show();
    for (int i : {0, 15}) {
        tabs()->setCurrentIndex(i);
        auto* frame = child<QGroupBox>(view, QStringLiteral("fraGeneralSetup%1").arg(i));
        const QRect inTabs(frame->mapTo(tabs(), QPoint(0, 0)), frame->size());
        // The frame sits at the same rectangle, in tab-widget coordinates, on both the first and
        // the last page.
        EXPECT_EQ(inTabs, QRect(112, 96, 265, 193)) << "page " << i;
    }
}

TEST_F(SerialSetupViewTest, OkStoresTheInitialTextsOfEveryPage)
{
    view.show();
    child<QPushButton>(view, QStringLiteral("cmdOK"))->click();

    EXPECT_TRUE(form.isClosed());
    EXPECT_FALSE(view.isVisible());
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cell(PortColumn::BitsPerSecond, i).toString(), QStringLiteral("115200"));
        EXPECT_EQ(cell(PortColumn::Parity, i).toString(), QStringLiteral("None"));
        // Row 5, for example, stores 7.
        EXPECT_EQ(cell(PortColumn::ComPort, i).toInt(), i + 2); // a new control holds 3 in every row
    }
}

TEST_F(SerialSetupViewTest, EnterInAComboPressesOk)
{
    view.show();
    QComboBox* speed = combo("cboBPS", 0);
    typeInto(speed, QStringLiteral("9600"));
    // Enter in a combo acts as OK and stores every page, not just the edited one: row 5 stores 5 +
    // 2 = 7.
    pressEnter(speed);

    EXPECT_TRUE(form.isClosed());
    EXPECT_EQ(cell(PortColumn::BitsPerSecond, 0).toString(), QStringLiteral("9600"));
    EXPECT_EQ(cell(PortColumn::ComPort, 5).toInt(), 7);
}

// What a typed text stores when the user presses OK.
struct TypedCase {
    const char* name;
    const char* control; // object name stem
    int page;
    const char* typed;
    PortColumn column;
    // Compared as a QVariant, so the type counts: combos store a QString, while the port stores a
    // qint32.
    QVariant stored;
    bool enter; // OK by the Enter key in the control rather than by a click
};

class TypedText : public SerialSetupViewTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedText, ReachesTheTableThroughOk)
{
    const TypedCase& c = GetParam();
    view.show();
    // Brings the row's page to the front so that its input is visible and can take typed text.
    tabs()->setCurrentIndex(c.page);
    auto* input = child<QWidget>(view, QStringLiteral("%1%2").arg(QLatin1String(c.control)).arg(c.page));
    ASSERT_NE(input, nullptr);
    typeInto(input, QString::fromLatin1(c.typed));
    if (c.enter)
        pressEnter(input);
    else
        child<QPushButton>(view, QStringLiteral("cmdOK"))->click();

    ASSERT_TRUE(form.isClosed());
    EXPECT_EQ(cell(c.column, c.page), c.stored);
}

// Combo text is stored as typed, with no completion, case matching or list check. The port text is
// rounded half to even, so 3.5 gives 4 and 2.5 gives 2, and text without digits stores 0.
INSTANTIATE_TEST_SUITE_P(
    Views, TypedText,
    ::testing::Values(
        TypedCase{"SpeedOffTheListStoredAsTyped", "cboBPS", 0, "12345", PortColumn::BitsPerSecond, QString("12345"), false},
        TypedCase{"SpeedPrefixOfAChoiceNotCompleted", "cboBPS", 2, "1", PortColumn::BitsPerSecond, QString("1"), true},
        TypedCase{"ParityInOtherCaseKept", "cboParity", 4, "none", PortColumn::Parity, QString("none"), true},
        TypedCase{"StopBitsOnLastPage", "cboStopBits", 15, "1.5", PortColumn::StopBits, QString("1.5"), false},
        TypedCase{"FlowControlAnyText", "cboFlowControl", 7, "hardware", PortColumn::FlowControl, QString("hardware"), false},
        TypedCase{"DataBitsAnyText", "cboDataBits", 1, "9", PortColumn::DataBits, QString("9"), true},
        TypedCase{"ComPortHalfRoundsToEvenUp", "txtComPort", 0, "3.5", PortColumn::ComPort, qint32(4), false},
        TypedCase{"ComPortHalfRoundsToEvenDown", "txtComPort", 3, "2.5", PortColumn::ComPort, qint32(2), true},
        TypedCase{"ComPortWithoutDigitsStoresZero", "txtComPort", 11, "com", PortColumn::ComPort, qint32(0), false}),
    testsupport::RowName());

TEST_F(SerialSetupViewTest, AComPortPast32BitsIsShownAndKeepsTheDialogOpenWithTheTexts)
{
    view.show();
    typeInto(combo("cboBPS", 0), QStringLiteral("300"));
    // 99999999999 does not fit in a 32-bit int. The text is typed on the page with index 4, which
    // the message names "Communication Port 5".
    typeInto(comPort(4), QStringLiteral("99999999999"));
    // Moves to page 0 first, so the later switch to page 4 shows that the dialog brought the
    // refused page forward.
    tabs()->setCurrentIndex(0);
    QString shown;
    onNextModal<QMessageBox>([&shown](QMessageBox* box) {
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    child<QPushButton>(view, QStringLiteral("cmdOK"))->click();

    EXPECT_EQ(shown, form.errorText);
    EXPECT_TRUE(shown.contains(QLatin1String("Communication Port 5"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QLatin1String("99999999999"))) << shown.toStdString();
    EXPECT_FALSE(form.isClosed());
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(tabs()->currentIndex(), 4) << "the page of the refused number is shown";
    EXPECT_EQ(comPort(4)->text(), QStringLiteral("99999999999"));
    EXPECT_EQ(combo("cboBPS", 0)->currentText(), QStringLiteral("300"));
    // Nothing was stored, not even the pages that were right.
    EXPECT_EQ(cell(PortColumn::BitsPerSecond, 0).toString(), QStringLiteral("115200"));
    // The port stays at 3, the value a new control holds, because the refusal stores none of the
    // pages.
    EXPECT_EQ(cell(PortColumn::ComPort, 4).toInt(), 3);

    // Corrected, the same dialog stores everything.
    typeInto(comPort(4), QStringLiteral("12"));
    child<QPushButton>(view, QStringLiteral("cmdOK"))->click();
    EXPECT_TRUE(form.isClosed());
    EXPECT_EQ(cell(PortColumn::BitsPerSecond, 0).toString(), QStringLiteral("300"));
    EXPECT_EQ(cell(PortColumn::ComPort, 4).toInt(), 12);
}

struct CloseCase {
    const char* name;
    bool closeBox; // else the Cancel button
};

class SerialSetupLeave : public SerialSetupViewTest, public ::testing::WithParamInterface<CloseCase> {};

// Leaving by Cancel or by the close box closes the form, but every row keeps the control's 115200
// and port 3.
TEST_P(SerialSetupLeave, StoresNothing)
{
    view.show();
    typeInto(combo("cboBPS", 0), QStringLiteral("300"));
    typeInto(comPort(0), QStringLiteral("9"));
    if (GetParam().closeBox)
        view.close();
    else
        child<QPushButton>(view, QStringLiteral("cmdCancel"))->click();

    EXPECT_TRUE(form.isClosed());
    EXPECT_FALSE(view.isVisible());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(cell(PortColumn::BitsPerSecond, i).toString(), QStringLiteral("115200"));
        EXPECT_EQ(cell(PortColumn::ComPort, i).toInt(), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Views, SerialSetupLeave,
                         ::testing::Values(CloseCase{"Cancel", false}, CloseCase{"CloseBox", true}),
                         testsupport::RowName());

} // namespace
