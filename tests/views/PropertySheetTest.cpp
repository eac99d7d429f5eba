// The property sheet: the two pages for a selection, Apply while there are edits, OK, and an
// apply error shown in a message box.
#include "ViewTestSupport.h"

#include "settings/NetSettingsPage.h"
#include "support/RowName.h"
#include "corvanet/PropertySheet.h"
#include "corvanet/Version.h"

#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabWidget>

using namespace corvanet;
using namespace viewtest;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

class PropertySheetTest : public ControlFixture {
protected:
    void SetUp() override
    {
        ControlFixture::SetUp();
        // The design texts: opening the sheet then changes no field.
        control->SetPropertyHostRemote(QStringLiteral("999.999.999.999"));
    }

    // Shows the sheet so that visibility checks, the modal message boxes and clicks on the buttons
    // behave as they would in the running window.
    std::unique_ptr<PropertySheet> openSheet(const QList<QObject*>& selection)
    {
        auto sheet = std::make_unique<PropertySheet>(selection);
        sheet->show();
        return sheet;
    }
};

// remove('&') drops the mnemonic markers, so the checks do not depend on which letter serves as
// the accelerator.
TEST_F(PropertySheetTest, ShowsNetSettingsThenAbout)
{
    auto sheet = openSheet({control.get()});
    ASSERT_EQ(sheet->tabs()->count(), 2);
    EXPECT_EQ(sheet->tabs()->tabText(0), QStringLiteral("Net Settings"));
    EXPECT_EQ(sheet->tabs()->tabText(1), QStringLiteral("About"));
    EXPECT_EQ(sheet->okButton()->text().remove('&'), QStringLiteral("OK"));
    EXPECT_EQ(sheet->cancelButton()->text().remove('&'), QStringLiteral("Cancel"));
    EXPECT_EQ(sheet->applyButton()->text().remove('&'), QStringLiteral("Apply"));
}

TEST_F(PropertySheetTest, ShowsTheSelectedControlsValuesNotTheDesignTexts)
{
    // 4711 differs from the design text 1024, so filling the field counts as an edit, and Apply is
    // enabled as soon as the sheet opens.
    control->SetPropertyPortRemote(4711);
    auto sheet = openSheet({control.get()});
    EXPECT_EQ(child<QLineEdit>(*sheet, QStringLiteral("txtPortRemote"))->text(), QStringLiteral("4711"));
    // A field that changed on opening counts as an edit.
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
}

// The control matches the design texts, so Apply starts disabled. Choosing "Client" marks the
// page, and after Apply writes the value, the button is disabled again while the sheet stays open.
TEST_F(PropertySheetTest, ApplyIsEnabledOnlyWhileThereAreEdits)
{
    auto sheet = openSheet({control.get()});
    EXPECT_FALSE(sheet->applyButton()->isEnabled());

    auto* terminalType = child<QComboBox>(*sheet, QStringLiteral("cboTerminalType"));
    terminalType->setCurrentIndex(terminalType->findText(QStringLiteral("Client")));
    EXPECT_TRUE(sheet->netSettingsPage().isChanged());
    ASSERT_TRUE(sheet->applyButton()->isEnabled());

    sheet->applyButton()->click();

    EXPECT_EQ(control->property("TerminalType").toString(), QStringLiteral("Client"));
    EXPECT_FALSE(sheet->applyButton()->isEnabled());
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(PropertySheetTest, OpeningTheTerminalTypeListMarksThePageChanged)
{
    auto sheet = openSheet({control.get()});
    auto* terminalType = child<QComboBox>(*sheet, QStringLiteral("cboTerminalType"));
    // Opening and closing the list without choosing an item is enough to mark the page and enable
    // Apply.
    terminalType->showPopup();
    terminalType->hidePopup();
    EXPECT_TRUE(sheet->netSettingsPage().isChanged());
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
}

// OK applies the host text exactly as typed, including the inner space, then hides the sheet with
// an Accepted result.
TEST_F(PropertySheetTest, OkAppliesTheTypedHostExactlyAndCloses)
{
    auto sheet = openSheet({control.get()});
    typeInto(child<QLineEdit>(*sheet, QStringLiteral("txtHostRemote")), QStringLiteral("lab pc.local"));
    sheet->okButton()->click();

    EXPECT_EQ(control->property("HostRemote").toString(), QStringLiteral("lab pc.local"));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

// Cancel closes the sheet without a single property notification, so PortLocal keeps its default
// 1024.
TEST_F(PropertySheetTest, CancelWritesNothing)
{
    auto sheet = openSheet({control.get()});
    typeInto(child<QLineEdit>(*sheet, QStringLiteral("txtPortLocal")), QStringLiteral("2222"));
    sheet->cancelButton()->click();

    EXPECT_EQ(control->property("PortLocal").toInt(), 1024);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(host.propertyChanges.isEmpty());
}

// Apply stops at PortLocal "abc". TerminalType, written before it, already reads "Client", while
// the later port and host keep their old values.
TEST_F(PropertySheetTest, AnApplyErrorIsShownAndTheSheetStaysOpenWithItsEdits)
{
    auto sheet = openSheet({control.get()});
    auto* terminalType = child<QComboBox>(*sheet, QStringLiteral("cboTerminalType"));
    terminalType->setCurrentIndex(terminalType->findText(QStringLiteral("Client")));
    typeInto(child<QLineEdit>(*sheet, QStringLiteral("txtPortLocal")), QStringLiteral("abc"));
    typeInto(child<QLineEdit>(*sheet, QStringLiteral("txtPortRemote")), QStringLiteral("1300"));
    typeInto(child<QLineEdit>(*sheet, QStringLiteral("txtHostRemote")), QStringLiteral("elsewhere"));

    QString shown;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The handler is registered before the click because the box is modal and opens during it;
    // pressing Ok returns control to the sheet.
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        shown = box->text();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    sheet->okButton()->click();

    EXPECT_TRUE(shown.contains(QLatin1String("PortLocal"))) << shown.toStdString();
    EXPECT_EQ(icon, QMessageBox::Critical);
    // After the error, the sheet stays open and Apply stays enabled, so the user can correct the
    // kept text "abc" and try again.
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->applyButton()->isEnabled());
    EXPECT_EQ(control->property("TerminalType").toString(), QStringLiteral("Client"));
    EXPECT_EQ(control->property("PortLocal").toInt(), 1024);
    EXPECT_EQ(control->property("NumConnection").toInt(), 1);
    EXPECT_EQ(control->property("PortRemote").toInt(), 1024);
    // The host keeps the design text set in SetUp, because the write never reached the host step.
    EXPECT_EQ(control->property("HostRemote").toString(), QStringLiteral("999.999.999.999"));
    EXPECT_EQ(child<QLineEdit>(*sheet, QStringLiteral("txtPortLocal"))->text(), QStringLiteral("abc"));
    sheet->close();
}

TEST_F(PropertySheetTest, WithTwoControlsOnlyTheFirstIsWritten)
{
    Tarlink second(host);
    second.setObjectName(QStringLiteral("Tarlink2"));
    control->setObjectName(QStringLiteral("Tarlink1"));
    auto sheet = openSheet({control.get(), &second});
    // The window title is built from the first selected control's object name.
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("Tarlink1 Properties"));

    typeInto(child<QLineEdit>(*sheet, QStringLiteral("txtPortRemote")), QStringLiteral("1500"));
    host.clear();
    sheet->okButton()->click();

    ASSERT_FALSE(host.propertyChanges.isEmpty());
    for (const auto& change : host.propertyChanges)
        EXPECT_EQ(change.control, control.get());
    // The second control was never written, yet it reads 1500 because the settings are held once
    // per process.
    EXPECT_EQ(second.property("PortRemote").toInt(), 1500);
}

// The buttons a page shows once the tabs were chosen in the row's order.
struct SheetPage {
    // Tab indexes selected one after another before the check, starting from the sheet as it
    // opens.
    const char* name;
    QList<int> tabs;
    // Whether Cancel and Apply are expected to be visible. OK is visible on every page.
    bool cancelAndApply;
};

class PropertySheetPage : public PropertySheetTest, public testing::WithParamInterface<SheetPage> {};

TEST_P(PropertySheetPage, ShowsTheButtonsOfItsPage)
{
    auto sheet = openSheet({control.get()});
    for (int tab : GetParam().tabs)
        sheet->tabs()->setCurrentIndex(tab);
    EXPECT_TRUE(sheet->okButton()->isVisible());
    EXPECT_EQ(sheet->cancelButton()->isVisible(), GetParam().cancelAndApply);
    EXPECT_EQ(sheet->applyButton()->isVisible(), GetParam().cancelAndApply);
}

INSTANTIATE_TEST_SUITE_P(Pages, PropertySheetPage,
                         testing::Values(SheetPage {"NetSettingsOnOpening", {}, true},
                                         SheetPage {"About", {1}, false},
                                         SheetPage {"BackToNetSettings", {1, 0}, true}),
                         testsupport::RowName());

// OK on the About page still applies the net settings. The error brings the Net Settings tab back
// to the front, and once the text is corrected, a second OK writes 2345 and closes.
TEST_F(PropertySheetTest, OkOnTheAboutPageAppliesAndAnErrorShowsTheNetSettingsPage)
{
    auto sheet = openSheet({control.get()});
    typeInto(child<QLineEdit>(*sheet, QStringLiteral("txtPortLocal")), QStringLiteral("abc"));
    sheet->tabs()->setCurrentIndex(1);
    bool told = false;
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        told = true;
        box->button(QMessageBox::Ok)->click();
    });
    sheet->okButton()->click();
    EXPECT_TRUE(told);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->tabs()->currentIndex(), 0);

    typeInto(child<QLineEdit>(*sheet, QStringLiteral("txtPortLocal")), QStringLiteral("2345"));
    sheet->tabs()->setCurrentIndex(1);
    sheet->okButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(control->property("PortLocal").toInt(), 2345);
}

TEST_F(PropertySheetTest, TheAboutPictureGivesTheLibrarysVersion)
{
    auto sheet = openSheet({control.get()});
    const QString words = child<QLabel>(*sheet, QStringLiteral("Image1"))->accessibleName();
    // The picture's accessible name ends with the library's version string, and the pattern
    // requires three dot-separated numbers at the very end.
    EXPECT_TRUE(words.endsWith(QStringLiteral("Version %1").arg(QLatin1String(corvanet::VersionString()))))
        << words.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Version \\d+\\.\\d+\\.\\d+$")).match(words).hasMatch())
        << words.toStdString();
}

} // namespace
