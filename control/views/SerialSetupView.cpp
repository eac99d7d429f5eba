/*
 * Builds the serial setup window: 16 tabs, each holding a frame with five combo boxes and a COM
 * port field, placed from twip constants. The form's pages supply the starting texts, and
 * showFields rewrites them whenever the form emits changed. Edits flow back only on OK: ok copies
 * every page into the form, then calls cmdOK_Click. If the form stays open with an errorPage, that
 * tab is shown with focus on its port field. placeFrames moves the frames after the window is
 * shown and after an error switches tabs, because the frame's place is given relative to the tab
 * control rather than the page.
 */
#include "views/SerialSetupView.h"

#include "settings/SerialSetupForm.h"
#include "views/FormWidgets.h"
#include "views/Twips.h"
#include "views/ViewArt.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace corvanet {

namespace {

// The frame's place is given in the tab control's own coordinates, tab row included.
constexpr int kFrameLeft = 1680, kFrameTop = 1440, kFrameWidth = 3975, kFrameHeight = 2895;
// The rows inside the frame: label at 240 (1695 wide), input at 2040 (1215 x 315).
constexpr int kRowTops[6] = {480, 840, 1200, 1560, 1920, 2280};
// Every row's label shares this left edge and size; only the top changes, taken from kRowTops.
constexpr int kLabelLeft = 240, kLabelWidth = 1695, kLabelHeight = 255;
constexpr int kInputLeft = 2040, kInputWidth = 1215, kInputHeight = 315;

} // namespace

SerialSetupView::SerialSetupView(SerialSetupForm& form, QWidget* parent)
    : FormView(form, parent)
    , m_form(form)
{
    using namespace FormWidgets;
    setupFixedDialog(*this, form.caption(), ViewArt::serialSetupIcon(), 3510, 1800, 8265, 5625);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tbsSerialComSetup"));
    // In pixels this is (8, 8) with size 529 x 313. For example, (120 + 7) / 15 = 8 and (7935 + 7)
    // / 15 = 529.
    m_tabs->setGeometry(Twips::rect(120, 120, 7935, 4695));
    // Scroll buttons keep all 16 tabs reachable when their row is wider than the control.
    m_tabs->setUsesScrollButtons(true);
    // The count of 16 must match both m_pages and the form's pages array, since both are indexed
    // by i.
    for (int i = 0; i < 16; ++i)
        buildPage(i);
    m_tabs->setCurrentIndex(0);

    QPushButton* cmdOK = button(this, QStringLiteral("cmdOK"), QStringLiteral("OK"), 2160, 5040, 1215, 495, true);
    QPushButton* cmdCancel = button(this, QStringLiteral("cmdCancel"), QStringLiteral("Cancel"), 3960, 5040, 1215, 495);
    connect(cmdOK, &QPushButton::clicked, this, &SerialSetupView::ok);
    connect(cmdCancel, &QPushButton::clicked, this, [this] { m_form.cmdCancel_Click(); });
    connect(&form, &FormModel::changed, this, &SerialSetupView::showFields);
    // buildPage has already filled m_pages[0], so its speed combo exists here.
    m_pages[0].cboBPS->setFocus();
}

void SerialSetupView::buildPage(int index)
{
    using namespace FormWidgets;
    const SerialSetupForm::Page& fields = m_form.pages[size_t(index)];
    PageWidgets& page = m_pages[size_t(index)];

    auto* tab = new QWidget;
    // Tab names count from 1, while frame and input names count from 0. Index 2 gives tabPort3,
    // fraGeneralSetup2 and cboBPS2.
    tab->setObjectName(QStringLiteral("tabPort%1").arg(index + 1));
    m_tabs->addTab(tab, SerialSetupForm::tabCaption(index));

    page.frame = frame(tab, QStringLiteral("fraGeneralSetup%1").arg(index), QStringLiteral("Serial Communication Setup"),
                       kFrameLeft, kFrameTop, kFrameWidth, kFrameHeight);
    const QString labels[6] = {QStringLiteral("Bits Per Second:"), QStringLiteral("Data Bits:"),
                               QStringLiteral("Parity:"),           QStringLiteral("Stop Bits:"),
                               QStringLiteral("Flow Control:"),     QStringLiteral("Serial Com Port:")};
    // Label names are numbered across all pages as index * 6 + row, so the 96 labels get lblSetup0
    // to lblSetup95. Page 2, row 3 gives lblSetup15.
    for (int row = 0; row < 6; ++row)
        label(page.frame, QStringLiteral("lblSetup%1").arg(index * 6 + row), labels[row], kLabelLeft, kRowTops[row],
              kLabelWidth, kLabelHeight);

    auto combo = [&](const char* name, const QStringList& items, const QString& text, int row) {
        // Joins the base name and the page index; "cboBPS" on page 4 becomes cboBPS4.
        return comboBox(page.frame, QStringLiteral("%1%2").arg(QLatin1String(name)).arg(index), items, text, kInputLeft,
                        kRowTops[row], kInputWidth, kInputHeight);
    };
    page.cboBPS = combo("cboBPS", SerialSetupForm::bpsList(), fields.cboBPS, 0);
    page.cboDataBits = combo("cboDataBits", SerialSetupForm::dataBitsList(), fields.cboDataBits, 1);
    page.cboParity = combo("cboParity", SerialSetupForm::parityList(), fields.cboParity, 2);
    page.cboStopBits = combo("cboStopBits", SerialSetupForm::stopBitsList(), fields.cboStopBits, 3);
    page.cboFlowControl = combo("cboFlowControl", SerialSetupForm::flowControlList(), fields.cboFlowControl, 4);
    page.txtComPort = lineEdit(page.frame, QStringLiteral("txtComPort%1").arg(index), fields.txtComPort, kInputLeft,
                               kRowTops[5], kInputWidth, kInputHeight);
}

void SerialSetupView::showEvent(QShowEvent* event)
{
    FormView::showEvent(event);
    // Runs after the base showEvent, when the tab row has its real height, so the page origin is
    // final.
    placeFrames();
}

void SerialSetupView::placeFrames()
{
    // The pages start below the tab row; the frames keep their place in the tab control.
    QWidget* current = m_tabs->currentWidget();
    // The current page's offset inside the tab control. For example, with an origin of (2, 25),
    // the frame rect (112, 96, 265, 193) becomes (110, 71, 265, 193).
    const QPoint pageOrigin = current ? current->mapTo(m_tabs, QPoint(0, 0)) : QPoint();
    const QRect inTabs = Twips::rect(kFrameLeft, kFrameTop, kFrameWidth, kFrameHeight);
    // One origin, taken from the current page, is used for every page's frame.
    for (PageWidgets& page : m_pages)
        page.frame->setGeometry(inTabs.translated(-pageOrigin));
}

void SerialSetupView::showFields()
{
    for (int i = 0; i < 16; ++i) {
        const SerialSetupForm::Page& fields = m_form.pages[size_t(i)];
        PageWidgets& page = m_pages[size_t(i)];
        page.cboBPS->setEditText(fields.cboBPS);
        page.cboDataBits->setEditText(fields.cboDataBits);
        page.cboParity->setEditText(fields.cboParity);
        page.cboStopBits->setEditText(fields.cboStopBits);
        page.cboFlowControl->setEditText(fields.cboFlowControl);
        page.txtComPort->setText(fields.txtComPort);
    }
}

void SerialSetupView::ok()
{
    // Copies all 16 pages, not just the visible one, before cmdOK_Click reads them.
    for (int i = 0; i < 16; ++i) {
        SerialSetupForm::Page& fields = m_form.pages[size_t(i)];
        const PageWidgets& page = m_pages[size_t(i)];
        fields.cboBPS = page.cboBPS->currentText();
        fields.cboDataBits = page.cboDataBits->currentText();
        fields.cboParity = page.cboParity->currentText();
        fields.cboStopBits = page.cboStopBits->currentText();
        fields.cboFlowControl = page.cboFlowControl->currentText();
        fields.txtComPort = page.txtComPort->text();
    }
    m_form.cmdOK_Click();
    // A closed form shows no error. errorPage is used as a tab and array index, so when set it
    // must lie within 0 to 15.
    if (!m_form.isClosed() && m_form.errorPage >= 0) {
        // The dialog stays open with what was typed; show the page of the refused number.
        m_tabs->setCurrentIndex(m_form.errorPage);
        // The tab has just changed, so the frames are placed again from the new current page.
        placeFrames();
        // Focus goes to the port field of the refused page, whose number the error is about.
        m_pages[size_t(m_form.errorPage)].txtComPort->setFocus();
        showError(m_form.errorText);
    }
}

} // namespace corvanet
