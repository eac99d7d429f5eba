/*
 * Builds the Net Settings page's widgets at fixed places given in twips and fills them from the
 * NetSettingsPage model. Each edit is written into its model field, then that field's change
 * handler runs. Opening the terminal type list runs the model's drop-down handler first. When the
 * model emits changed, showFields rewrites every widget with its signals blocked, so the model's
 * own values never come back to it as edits.
 */
#include "views/NetSettingsPageView.h"

#include "settings/NetSettingsPage.h"
#include "views/FormWidgets.h"
#include "views/Twips.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include <functional>

namespace corvanet {

namespace {

// A combo box that tells when its list opens (the page counts that as a change).
class DropDownComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Empty until the constructor sets it; showPopup checks it, so a combo without a handler still
    // opens normally.
    std::function<void()> onDropDown;

    void showPopup() override
    {
        // Runs before the base class opens the list, so the model handles the drop-down before the
        // list appears.
        if (onDropDown)
            onDropDown();
        QComboBox::showPopup();
    }
};

// Copies an edited text into the model's field, then runs the field's change handler.
template <class Signal, class Widget>
void forward(Widget* widget, Signal signal, NetSettingsPage& page, QString NetSettingsPage::*field,
             void (NetSettingsPage::*handler)())
{
    // The lambda holds the page by reference, with the page as the connection's context, so the
    // connection ends when the page is destroyed. The field is written before the handler runs, so
    // the handler sees the new text.
    QObject::connect(widget, signal, &page, [&page, field, handler](const QString& text) {
        page.*field = text;
        (page.*handler)();
    });
}

} // namespace

NetSettingsPageView::NetSettingsPageView(NetSettingsPage& page, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
{
    using namespace FormWidgets;
    setObjectName(page.formName());
    setWindowTitle(page.caption());
    // Through Twips rounding, 8910 x 4935 twips becomes 594 x 329 pixels: (8910 + 7) / 15 = 594
    // and (4935 + 7) / 15 = 329.
    setFixedSize(Twips::size(8910, 4935));

    QGroupBox* fraTerminalType = frame(this, QStringLiteral("fraTerminalType"), QStringLiteral("TerminalType"), 2520, 960, 3855, 1095);
    label(fraTerminalType, QStringLiteral("lblNetSetup0"), QStringLiteral("Type of Terminal:"), 360, 480, 1695, 255, false);
    auto* terminalType = new DropDownComboBox(fraTerminalType);
    terminalType->setObjectName(QStringLiteral("cboTerminalType"));
    terminalType->setGeometry(Twips::rect(2040, 480, 1215, 315));
    terminalType->setFont(Twips::font(8.25));
    // The combo can be typed in, but NoInsert and no completer mean typed text is never added to
    // the list or completed. It reaches the model only through editTextChanged.
    terminalType->setEditable(true);
    terminalType->setInsertPolicy(QComboBox::NoInsert);
    terminalType->setCompleter(nullptr);
    terminalType->addItems(NetSettingsPage::terminalTypeList());
    // Captures this; the combo is a child of this view, so the callback cannot outlive it.
    terminalType->onDropDown = [this] { m_page.cboTerminalType_DropDown(); };
    m_cboTerminalType = terminalType;

    QGroupBox* fraServer = frame(this, QStringLiteral("fraServer"), QStringLiteral("Server Setup"), 480, 2280, 3855, 1575);
    label(fraServer, QStringLiteral("lblNetSetup1"), QStringLiteral("Port (Local):"), 480, 600, 1695, 255);
    m_txtPortLocal = lineEdit(fraServer, QStringLiteral("txtPortLocal"), {}, 2280, 600, 1215, 315);
    // The connection-count label and field are hidden. The field is still filled by showFields,
    // and its edits are still forwarded.
    label(fraServer, QStringLiteral("lblNetSetup2"), QStringLiteral("Number of Connection:"), 120, 960, 2055, 255)
        ->setVisible(false);
    m_txtNumConnection = lineEdit(fraServer, QStringLiteral("txtNumConnection"), {}, 2280, 960, 1215, 315);
    m_txtNumConnection->setVisible(false);

    QGroupBox* fraClient = frame(this, QStringLiteral("fraClient"), QStringLiteral("Client Setup"), 4560, 2280, 3855, 1575);
    label(fraClient, QStringLiteral("lblNetSetup3"), QStringLiteral("Port (Remote):"), 360, 600, 1695, 255);
    m_txtPortRemote = lineEdit(fraClient, QStringLiteral("txtPortRemote"), {}, 2160, 600, 1455, 315);
    label(fraClient, QStringLiteral("lblNetSetup4"), QStringLiteral("Host(Remote):"), 360, 960, 1695, 255);
    m_txtHostRemote = lineEdit(fraClient, QStringLiteral("txtHostRemote"), {}, 2160, 960, 1455, 315);

    // Fills the widgets before any forward connection exists, so the first fill calls no change
    // handler.
    showFields();
    forward(m_cboTerminalType, &QComboBox::editTextChanged, page, &NetSettingsPage::cboTerminalType,
            &NetSettingsPage::cboTerminalType_Change);
    forward(m_txtPortLocal, &QLineEdit::textChanged, page, &NetSettingsPage::txtPortLocal,
            &NetSettingsPage::txtPortLocal_Change);
    forward(m_txtNumConnection, &QLineEdit::textChanged, page, &NetSettingsPage::txtNumConnection,
            &NetSettingsPage::txtNumConnection_Change);
    forward(m_txtPortRemote, &QLineEdit::textChanged, page, &NetSettingsPage::txtPortRemote,
            &NetSettingsPage::txtPortRemote_Change);
    forward(m_txtHostRemote, &QLineEdit::textChanged, page, &NetSettingsPage::txtHostRemote,
            &NetSettingsPage::txtHostRemote_Change);
    // Each later change of the model refills every widget through showFields.
    connect(&page, &FormModel::changed, this, &NetSettingsPageView::showFields);
}

void NetSettingsPageView::showFields()
{
    // The model ran its own change handlers when it filled its fields; showing them is no edit.
    const QSignalBlocker blockCombo(m_cboTerminalType);
    const QSignalBlocker blockLocal(m_txtPortLocal);
    const QSignalBlocker blockConnections(m_txtNumConnection);
    const QSignalBlocker blockRemote(m_txtPortRemote);
    const QSignalBlocker blockHost(m_txtHostRemote);
    // Matches the whole text exactly and case-sensitively. If the model's text is not in the list,
    // for example a typed value, the current index is left as it is.
    const int index = m_cboTerminalType->findText(m_page.cboTerminalType, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (index >= 0)
        m_cboTerminalType->setCurrentIndex(index);
    // Runs after setCurrentIndex, which replaces the edit text with the item's text. Setting the
    // edit text last makes the combo show the model's exact text, even when no item matched.
    m_cboTerminalType->setEditText(m_page.cboTerminalType);
    m_txtPortLocal->setText(m_page.txtPortLocal);
    m_txtNumConnection->setText(m_page.txtNumConnection);
    m_txtPortRemote->setText(m_page.txtPortRemote);
    m_txtHostRemote->setText(m_page.txtHostRemote);
}

} // namespace corvanet
