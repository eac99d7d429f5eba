#pragma once

#include "platform/FormModel.h"

namespace corvanet {

// The "About" property page (TLAbout): one picture, Image1, with the about artwork. It has no
// fields and no behaviour.
class CORVANET_CORE_EXPORT AboutPage : public FormModel {
    Q_OBJECT
public:
    using FormModel::FormModel;

    QString formName() const override { return QStringLiteral("TLAbout"); }
    QString caption() const override { return QStringLiteral("About"); }
    void closeBox() override { close(); }
};

} // namespace corvanet
