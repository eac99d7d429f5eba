#include "TransmitBox.h"

#include <QMimeData>

namespace pelmora {

void TransmitBox::insertFromMimeData(const QMimeData* source)
{
    if (!source || isReadOnly())
        return;
    // A plain text box takes only the text of what is pasted or dropped.
    const QString text = source->text();
    QPlainTextEdit::insertFromMimeData(source);
    if (!text.isEmpty())
        emit textInserted(text);
}

} // namespace pelmora
