#include "TransmitBox.h"

#include <QDropEvent>
#include <QMimeData>

namespace pelmora {

void TransmitBox::insertFromMimeData(const QMimeData* source)
{
    if (!source || isReadOnly())
        return;
    // A plain text box takes only the text of what is pasted or dropped.
    const QString text = source->text();
    QPlainTextEdit::insertFromMimeData(source);
    if (!text.isEmpty() && !m_movingOwnText)
        emit textInserted(text);
}

void TransmitBox::dropEvent(QDropEvent* event)
{
    m_movingOwnText = event->source() == this || event->source() == viewport();
    QPlainTextEdit::dropEvent(event);
    m_movingOwnText = false;
}

} // namespace pelmora
