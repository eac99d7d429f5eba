#include "corvanet/TarlinkWidget.h"

#include "corvanet/ControlError.h"
#include "corvanet/Tarlink.h"
#include "corvanet/TarlinkFace.h"
#include "corvanet/WidgetsControlFactory.h"

#include <QLoggingCategory>
#include <QVBoxLayout>

namespace corvanet {

Q_LOGGING_CATEGORY(lcWidgets, "corvanet.widgets", QtInfoMsg)

TarlinkWidget::TarlinkWidget(QWidget* parent, bool designTime, Host* host)
    : QWidget(parent)
    , m_control(CreateWidgetsControl(QLatin1String(Tarlink::kClassName), this, host))
    , m_face(new TarlinkFace(this, true))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_face);
    setFixedSize(m_face->size());
    m_control->InitProperties();
    setDesignTime(designTime);
}

TarlinkWidget::~TarlinkWidget() = default;

void TarlinkWidget::setDesignTime(bool designTime)
{
    m_designTime = designTime;
    if (!designTime)
        hide(); // explicitly hidden: showing the form does not show it
    else if (parentWidget())
        show(); // a widget without a form is shown by whoever places it
}

QSize TarlinkWidget::sizeHint() const
{
    return m_face->size();
}

QVariant TarlinkWidget::controlProperty(const char* name) const
{
    return m_control->property(name);
}

void TarlinkWidget::setControlProperty(const char* name, const QVariant& value)
{
    try {
        m_control->setProperty(name, value);
    } catch (const ControlError& e) {
        qCWarning(lcWidgets) << "property" << name << "keeps its value:" << e.what();
    }
}

} // namespace corvanet
