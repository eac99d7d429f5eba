#include "corvanet/PropertySheet.h"

#include "corvanet/ControlError.h"
#include "settings/AboutPage.h"
#include "settings/NetSettingsPage.h"
#include "views/AboutPageView.h"
#include "views/NetSettingsPageView.h"
#include "views/ViewArt.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace corvanet {

namespace {

QString sheetCaption(const QList<QObject*>& selection)
{
    const QString name = selection.isEmpty() || !selection.first() ? QString() : selection.first()->objectName();
    return QStringLiteral("%1 Properties").arg(name.isEmpty() ? QStringLiteral("Tarlink") : name);
}

} // namespace

PropertySheet::PropertySheet(const QList<QObject*>& selection, QWidget* parent)
    : QDialog(parent)
    , m_netPage(new NetSettingsPage(this))
    , m_aboutPage(new AboutPage(this))
{
    setWindowTitle(sheetCaption(selection));
    setWindowIcon(ViewArt::tarlinkIcon());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    m_tabs = new QTabWidget(this);
    const int netTab = m_tabs->addTab(new NetSettingsPageView(*m_netPage), m_netPage->caption());
    m_tabs->addTab(new AboutPageView(*m_aboutPage), m_aboutPage->caption());

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QDialogButtonBox::Ok);
    m_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_apply = buttons->addButton(QDialogButtonBox::Apply);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The page fills its fields from the first control; that may already mark it changed.
    m_netPage->SelectionChanged(selection);
    m_apply->setEnabled(m_netPage->isChanged());
    connect(m_netPage, &NetSettingsPage::changedFlagChanged, m_apply, &QPushButton::setEnabled);

    // The About page has nothing to apply or to cancel: it shows OK alone, which applies what
    // the Net Settings page holds and closes, as on that page. An apply that fails shows the
    // Net Settings page, whose fields the error is about.
    const auto showButtonsOfPage = [this, netTab] {
        const bool editing = m_tabs->currentIndex() == netTab;
        m_cancel->setVisible(editing);
        m_apply->setVisible(editing);
    };
    showButtonsOfPage();
    connect(m_tabs, &QTabWidget::currentChanged, this, showButtonsOfPage);

    connect(m_apply, &QPushButton::clicked, this, [this] { apply(); });
    connect(m_ok, &QPushButton::clicked, this, [this, netTab] {
        if (apply())
            accept();
        else
            m_tabs->setCurrentIndex(netTab);
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

PropertySheet::~PropertySheet() = default;

bool PropertySheet::apply()
{
    if (!m_netPage->isChanged())
        return true;
    try {
        m_netPage->ApplyChanges();
    } catch (const ControlError& error) {
        QMessageBox box(QMessageBox::Critical, windowTitle(), QString::fromStdString(error.what()), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    }
    // The sheet keeps the page's changed flag: applied edits are no longer pending.
    m_netPage->setChanged(false);
    return true;
}

} // namespace corvanet
