// The serial setup dialog's form model: what it opens with, and what OK, Cancel and the close
// box leave in the port settings table.
#include "ClientFixture.h"

#include "core/SharedState.h"
#include "settings/SerialSetupForm.h"
#include "support/RowName.h"

#include <string>

namespace clienttest {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using corvanet::PortColumn;
using corvanet::SerialSetupForm;


// The form's OK stores into this same process-wide table, which the tests read directly.
corvanet::PortSettingsTable& table()
{
    return corvanet::SharedState::instance().ports;
}

// Table values no dialog would write, to see what a button leaves alone.
void fillTableWithMarkers()
{
    // Sixteen rows, one per dialog page, each given values that the initial texts never hold.
    for (int i = 0; i < 16; ++i) {
        table().setValue(PortColumn::BitsPerSecond, i, QStringLiteral("300"));
        table().setValue(PortColumn::DataBits, i, QStringLiteral("5"));
        table().setValue(PortColumn::Parity, i, QStringLiteral("Mark"));
        table().setValue(PortColumn::StopBits, i, QStringLiteral("2"));
        table().setValue(PortColumn::FlowControl, i, QStringLiteral("XonXoff"));
        // Distinct per row: row 0 holds 100 and row 15 holds 115, none of them equal to the
        // initial page number i + 2.
        table().setValue(PortColumn::ComPort, i, 100 + i);
    }
}

void expectInitialTexts(const SerialSetupForm& form)
{
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE("page " + std::to_string(i));
        const SerialSetupForm::Page& page = form.pages[size_t(i)];
        EXPECT_EQ(page.cboBPS, QStringLiteral("115200"));
        EXPECT_EQ(page.cboDataBits, QStringLiteral("8"));
        EXPECT_EQ(page.cboParity, QStringLiteral("None"));
        EXPECT_EQ(page.cboStopBits, QStringLiteral("1"));
        EXPECT_EQ(page.cboFlowControl, QStringLiteral("None"));
        // The initial COM number is the page index plus two: page 0 shows "2" and page 15 shows
        // "17".
        EXPECT_EQ(page.txtComPort, QString::number(i + 2));
    }
}

void expectTableUnchanged()
{
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(table().text(PortColumn::BitsPerSecond, i), QStringLiteral("300"));
        EXPECT_EQ(table().text(PortColumn::DataBits, i), QStringLiteral("5"));
        EXPECT_EQ(table().text(PortColumn::Parity, i), QStringLiteral("Mark"));
        EXPECT_EQ(table().text(PortColumn::StopBits, i), QStringLiteral("2"));
        EXPECT_EQ(table().text(PortColumn::FlowControl, i), QStringLiteral("XonXoff"));
        EXPECT_EQ(table().number(PortColumn::ComPort, i), 100 + i);
    }
}

class SerialSetupFormTest : public WithClient<> {
protected:
    // Set in the constructor, which gtest runs before SetUp.
    SerialSetupFormTest() { connectOnSetUp = false; }
};

TEST_F(SerialSetupFormTest, OpensWithInitialTextsWhateverTheTableHolds)
{
    fillTableWithMarkers();
    SerialSetupForm form;
    EXPECT_EQ(form.formName(), QStringLiteral("frmSerialComSetup"));
    EXPECT_EQ(form.caption(), QStringLiteral("Tarlink GetSetup"));
    EXPECT_EQ(SerialSetupForm::tabCaption(0), QStringLiteral("Communication Port 1"));
    EXPECT_EQ(SerialSetupForm::tabCaption(15), QStringLiteral("Communication Port 16"));
    expectInitialTexts(form);
}

TEST_F(SerialSetupFormTest, OkStoresTypedTextsOfEveryPage)
{
    fillTableWithMarkers();
    SerialSetupForm form;
    SerialSetupForm::Page& page = form.pages[5];
    page.cboBPS = QStringLiteral("12345"); // typed, not in the list: stored as typed
    page.cboDataBits = QStringLiteral("7");
    page.cboParity = QStringLiteral("even"); // no check against the list
    page.cboStopBits = QStringLiteral("1.5");
    page.cboFlowControl = QStringLiteral("Hardware");
    page.txtComPort = QStringLiteral("9");
    // Drops what was recorded before, so the last check sees only what OK records.
    host.clear();
    form.cmdOK_Click();

    EXPECT_TRUE(form.isClosed());
    EXPECT_TRUE(form.isConfirmed());
    EXPECT_EQ(table().text(PortColumn::BitsPerSecond, 5), QStringLiteral("12345"));
    EXPECT_EQ(table().text(PortColumn::DataBits, 5), QStringLiteral("7"));
    EXPECT_EQ(table().text(PortColumn::Parity, 5), QStringLiteral("even"));
    EXPECT_EQ(table().text(PortColumn::StopBits, 5), QStringLiteral("1.5"));
    EXPECT_EQ(table().text(PortColumn::FlowControl, 5), QStringLiteral("Hardware"));
    EXPECT_EQ(table().number(PortColumn::ComPort, 5), 9);
    // Every other page stores its own (initial) texts too.
    for (int i : {0, 4, 6, 15}) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(table().text(PortColumn::BitsPerSecond, i), QStringLiteral("115200"));
        EXPECT_EQ(table().text(PortColumn::Parity, i), QStringLiteral("None"));
        EXPECT_EQ(table().text(PortColumn::FlowControl, i), QStringLiteral("None"));
        EXPECT_EQ(table().number(PortColumn::ComPort, i), i + 2);
    }
    EXPECT_TRUE(host.propertyChanges.isEmpty()) << "the dialog stores without notifying the container";
}

TEST_F(SerialSetupFormTest, CancelStoresNothing)
{
    fillTableWithMarkers();
    SerialSetupForm form;
    // Edits on pages 0 and 3 that must not reach the table.
    form.pages[0].cboBPS = QStringLiteral("9600");
    form.pages[3].txtComPort = QStringLiteral("1");
    form.cmdCancel_Click();

    EXPECT_TRUE(form.isClosed());
    EXPECT_FALSE(form.isConfirmed());
    expectTableUnchanged();
}

TEST_F(SerialSetupFormTest, CloseBoxActsLikeCancel)
{
    fillTableWithMarkers();
    SerialSetupForm form;
    form.pages[0].cboBPS = QStringLiteral("9600");
    // The close box is pressed after an edit, with no button.
    form.closeBox();

    EXPECT_TRUE(form.isClosed());
    EXPECT_FALSE(form.isConfirmed());
    expectTableUnchanged();
}

TEST_F(SerialSetupFormTest, EveryOpeningStartsFromTheInitialTexts)
{
    int opening = 0;
    // Runs for each dialog the host shows. Both openings must show the initial texts; only the
    // first types values on every page and presses OK, and the second presses nothing.
    host.formScript = [&](corvanet::FormModel& form) {
        auto& setup = dynamic_cast<SerialSetupForm&>(form);
        SCOPED_TRACE("opening " + std::to_string(opening));
        expectInitialTexts(setup);
        if (opening++ == 0) {
            for (auto& page : setup.pages) {
                page.cboBPS = QStringLiteral("2400");
                page.cboFlowControl = QStringLiteral("RTS");
                page.txtComPort = QStringLiteral("1");
            }
            setup.cmdOK_Click();
        }
    };
    control->GetSerialSetup(); // not connected: the request fails to send, the dialog ran
    // OK on the first opening stored "2400" in every row, row 7 among them.
    ASSERT_EQ(table().text(PortColumn::BitsPerSecond, 7), QStringLiteral("2400"));
    control->GetSerialSetup();

    EXPECT_EQ(opening, 2);
    EXPECT_EQ(host.formsRun.size(), 2);
    // The second opening showed the initial texts, not the stored 2400, and left the table as the
    // first OK wrote it.
    EXPECT_EQ(table().text(PortColumn::BitsPerSecond, 7), QStringLiteral("2400")) << "closed by its close box";
}

// The "Serial Com Port:" text is the one field converted: the number at its start, rounded
// to the nearest whole number with ties to even.
struct ComPortCase {
    const char* name;
    // The text put in page 11's COM port box; stored is the cell value that OK must leave there.
    const char* typed;
    qint32 stored;
};

class SerialSetupComPortTest : public WithClient<::testing::TestWithParam<ComPortCase>> {
protected:
    SerialSetupComPortTest() { connectOnSetUp = false; }
};

TEST_P(SerialSetupComPortTest, OkStoresTheNumber)
{
    // Marker 77: a typed number that fits no 32-bit integer, like 99999999999 (above 2147483647),
    // leaves it in place.
    table().setValue(PortColumn::ComPort, 11, 77);
    SerialSetupForm form;
    // Only page 11 is edited. The other pages store their initial texts too, which this test does
    // not check.
    form.pages[11].txtComPort = QString::fromLatin1(GetParam().typed);
    form.cmdOK_Click();
    EXPECT_EQ(table().number(PortColumn::ComPort, 11), GetParam().stored);
}

// Traced: "3.5" is a tie and goes to even 4, "2.5" to even 2, and "2.51" is above half so it gives
// 3. "COM4" and "" start with no number and store 0, and "1e2" reads as 100.
const ComPortCase kComPortCases[] = {
    {"Whole", "6", 6},
    {"HalfRoundsUpToEven", "3.5", 4},
    {"HalfRoundsDownToEven", "2.5", 2},
    {"AboveHalf", "2.51", 3},
    {"NoLeadingDigits", "COM4", 0},
    {"Empty", "", 0},
    {"LeadingSpaces", "  12", 12},
    {"TrailingText", "12abc", 12},
    {"Negative", "-3", -3},
    {"Exponent", "1e2", 100},
    {"PastThirtyTwoBitsKeepsTheCell", "99999999999", 77},
};

// RowName names each instance after its case's name.
INSTANTIATE_TEST_SUITE_P(Client, SerialSetupComPortTest, ::testing::ValuesIn(kComPortCases),
                         testsupport::RowName());

} // namespace
} // namespace clienttest
