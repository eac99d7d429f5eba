#include "corvanet/TarlinkFace.h"

#include "views/Twips.h"
#include "views/ViewArt.h"

namespace corvanet {

TarlinkFace::TarlinkFace(QWidget* parent, bool designTime)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("imgTarlink"));
    setFixedSize(Twips::size(480, 480));
    setPixmap(ViewArt::tarlinkPixmap());
    setToolTip(QStringLiteral("Tarlink"));
    setDesignTime(designTime);
}

void TarlinkFace::setDesignTime(bool designTime)
{
    m_designTime = designTime;
    if (!designTime)
        hide();
    else if (parentWidget())
        show(); // a face without a container is shown by whoever places it

}

} // namespace corvanet
