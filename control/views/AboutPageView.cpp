#include "views/AboutPageView.h"

#include "settings/AboutPage.h"
#include "views/Twips.h"
#include "views/ViewArt.h"

#include <QLabel>

namespace corvanet {

AboutPageView::AboutPageView(AboutPage& page, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(page.formName());
    setWindowTitle(page.caption());
    setFixedSize(Twips::size(8670, 4875));

    // The picture is wider than the page and starts left of it; the page shows what fits.
    auto* image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(Twips::rect(-960, 0, 10470, 4755));
    image->setPixmap(ViewArt::aboutPicture());
    // What the picture says, for whoever cannot see it.
    image->setAccessibleName(ViewArt::aboutWords().join(QStringLiteral(", ")));
}

} // namespace corvanet
