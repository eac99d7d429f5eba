#pragma once

#include <QPlainTextEdit>

class QDropEvent;
class QMimeData;

namespace pelmora {

// A console's transmit box: a text box that also reports the text a paste (Ctrl+V, the
// context menu, Shift+Insert) or a drop puts into it, so that text can go out the way typed
// keys do.
class TransmitBox : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

signals:
    // Emitted once the text has entered the box.
    void textInserted(const QString& text);

protected:
    void insertFromMimeData(const QMimeData* source) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Text dragged from one place of the box to another is already on its way.
    bool m_movingOwnText = false;
};

} // namespace pelmora
