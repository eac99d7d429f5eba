#pragma once

#include "corvanet/Export.h"

#include <QLabel>

namespace corvanet {

// The control's face (its image imgTarlink): 32 x 32 pixels showing the control's icon. A
// container places it on its window at design time; at run time it is hidden, the control
// having nothing to show.
class CORVANET_WIDGETS_EXPORT TarlinkFace : public QLabel {
    Q_OBJECT
public:
    explicit TarlinkFace(QWidget* parent = nullptr, bool designTime = false);

    // Design time shows the face; run time hides it.
    void setDesignTime(bool designTime);
    bool isDesignTime() const { return m_designTime; }

private:
    bool m_designTime = false;
};

} // namespace corvanet
