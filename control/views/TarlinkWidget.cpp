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
    m_ownValues.clear();
    if (designTime) {
        // The values the widget starts with: the control's as they stand now (a new widget has
        // just reset them to what a newly placed control starts with).
        const QMetaObject* meta = metaObject();
        for (int i = TarlinkWidget::staticMetaObject.propertyOffset(); i < meta->propertyCount(); ++i) {
            const char* name = meta->property(i).name();
            m_ownValues.insert(QLatin1String(name), m_control->property(name));
        }
    }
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
    if (m_designTime)
        return m_ownValues.value(QLatin1String(name));
    return m_control->property(name);
}

void TarlinkWidget::setControlProperty(const char* name, const QVariant& value)
{
    try {
        // The control converts (or refuses) the value as at run time; at design time the widget
        // keeps what the control made of it.
        if (m_control->setProperty(name, value) && m_designTime)
            m_ownValues.insert(QLatin1String(name), m_control->property(name));
    } catch (const ControlError& e) {
        qCWarning(lcWidgets) << "property" << name << "keeps its value:" << e.what();
    }
}

void TarlinkWidget::putOwnValuesInControl()
{
    if (!m_designTime)
        return;
    for (auto value = m_ownValues.cbegin(); value != m_ownValues.cend(); ++value)
        m_control->setProperty(value.key().toLatin1().constData(), value.value());
}

} // namespace corvanet
