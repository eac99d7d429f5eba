#include "PictureSurface.h"

#include "Log.h"
#include "ReadableText.h"
#include "Resources.h"
#include "SystemFolder.h"

#include <QPaintEvent>
#include <QShowEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace pelmora {

namespace {

// The dark and the light of a picture: the colours below and above which a twentieth of its
// area lies. Texts drawn on the picture are kept readable against both.
QList<QColor> DarkAndLight(const QPixmap& picture)
{
    const QImage sample = picture.toImage().scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::vector<QColor> colours;
    colours.reserve(size_t(sample.width()) * size_t(sample.height()));
    for (int y = 0; y < sample.height(); ++y)
        for (int x = 0; x < sample.width(); ++x)
            colours.push_back(sample.pixelColor(x, y));
    if (colours.empty())
        return {};
    std::sort(colours.begin(), colours.end(),
              [](QColor a, QColor b) { return RelativeLuminance(a) < RelativeLuminance(b); });
    return {colours[colours.size() / 20], colours[colours.size() - 1 - colours.size() / 20]};
}

} // namespace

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
    showPicture(picture, resourcePath);
}

bool PictureSurface::loadPicture(const QString& windowsPath)
{
    const QString file = SystemFolder::resolve(windowsPath);
    QPixmap picture;
    if (file.isEmpty() || !picture.load(file)) {
        qCInfo(lcPelmora, "cannot load the picture \"%s\"; keeping the one shown", qPrintable(windowsPath));
        return false;
    }
    showPicture(picture, file);
    return true;
}

void PictureSurface::showPicture(const QPixmap& picture, const QString& source)
{
    m_picture = picture;
    m_covering = QPixmap();
    m_source = source;
    keepTextsReadable();
    update();
}

void PictureSurface::keepTextsReadable()
{
    // What a text may stand on: the dark and the light of the picture, and the window's own
    // colour where a moved text stands beyond the picture.
    QList<QColor> behindText = DarkAndLight(m_picture);
    behindText += palette().color(QPalette::Active, QPalette::Window);
    MakeDisabledTextReadable(this, behindText);
    MakeLabelsReadable(this, behindText);
}

void PictureSurface::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    keepTextsReadable(); // the labels placed since the picture was set
}

void PictureSurface::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().window());
    if (m_picture.isNull())
        return;
    if (width() <= m_picture.width() && height() <= m_picture.height()) {
        painter.drawPixmap(0, 0, m_picture);
        return;
    }
    // A window larger than its picture (maximized): the picture grows, keeping its shape, until
    // it covers the window, still from the top-left corner, so that no plain window colour
    // shows beside it and the controls moved further out still stand on it.
    if (m_covering.isNull() || m_covering.width() < width() || m_covering.height() < height()
        || (m_covering.width() > width() && m_covering.height() > height()))
        m_covering = m_picture.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawPixmap(0, 0, m_covering);
}

} // namespace pelmora
