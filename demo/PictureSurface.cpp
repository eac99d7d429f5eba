#include "PictureSurface.h"

#include "Log.h"
#include "Resources.h"
#include "SystemFolder.h"

#include <QPaintEvent>
#include <QPainter>

namespace pelmora {

PictureSurface::PictureSurface(QWidget* parent) : QWidget(parent)
{
    InitResources();
}

void PictureSurface::setStoredPicture(const QString& resourcePath)
{
    QPixmap picture(resourcePath);
    if (picture.isNull()) {
        qCWarning(lcPelmora, "the stored picture %s is missing", qPrintable(resourcePath));
        return;
    }
    m_picture = picture;
    m_source = resourcePath;
    update();
}

bool PictureSurface::loadPicture(const QString& windowsPath)
{
    const QString file = SystemFolder::resolve(windowsPath);
    QPixmap picture;
    if (file.isEmpty() || !picture.load(file)) {
        qCInfo(lcPelmora, "cannot load the picture \"%s\"; keeping the one shown", qPrintable(windowsPath));
        return false;
    }
    m_picture = picture;
    m_source = file;
    update();
    return true;
}

void PictureSurface::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    if (!m_picture.isNull())
        painter.drawPixmap(0, 0, m_picture);
}

} // namespace pelmora
