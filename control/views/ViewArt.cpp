/*
 * Draws the control's icons and About picture in code instead of loading images. Each drawing
 * function paints in a 32 x 32 design grid. render scales the painter to the asked size on a
 * transparent pixmap, and iconOf gathers 16, 32 and 48 pixel renderings into one QIcon.
 * aboutPicture reuses drawTarlink at five times scale and writes the four lines from aboutWords,
 * relying on their order.
 */
#include "views/ViewArt.h"

#include "views/Twips.h"

#include "corvanet/Version.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace corvanet::ViewArt {

namespace {

const QColor kNavy(0x1f, 0x3a, 0x68);
const QColor kBlue(0x2f, 0x6f, 0xc0);
const QColor kSteel(0xb8, 0xc4, 0xd2);
const QColor kGold(0xe8, 0xb4, 0x2c);

using Drawing = std::function<void(QPainter&)>;

// Draws a picture given in a 32 x 32 design grid at the asked size.
QPixmap render(const Drawing& draw, int pixels)
{
    QPixmap pixmap(pixels, pixels);
    // The pixmap is cleared to transparent, so the area outside the rounded shapes stays
    // see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // For 16 pixels the scale is 0.5, so the design point (16, 11) lands at (8, 5.5).
    painter.scale(pixels / 32.0, pixels / 32.0);
    draw(painter);
    return pixmap;
}

QIcon iconOf(const Drawing& draw)
{
    QIcon icon;
    // Three sizes let the icon pick a sharp rendering instead of scaling one bitmap.
    for (int pixels : {16, 32, 48})
        icon.addPixmap(render(draw, pixels));
    return icon;
}

// A nine-pin serial connector shell with its two rows of pins, centred at (cx, cy).
void drawConnector(QPainter& p, qreal cx, qreal cy, qreal width)
{
    // For width 20 the shell is 9 high. Its top edge spans cx ± 10 and its bottom edge cx ± 7.6, a
    // trapezoid narrowing downward.
    const qreal h = width * 0.45;
    QPainterPath shell;
    shell.moveTo(cx - width / 2, cy - h / 2);
    shell.lineTo(cx + width / 2, cy - h / 2);
    shell.lineTo(cx + width * 0.38, cy + h / 2);
    shell.lineTo(cx - width * 0.38, cy + h / 2);
    shell.closeSubpath();
    p.setPen(QPen(kNavy, 1.2));
    p.setBrush(kSteel);
    p.drawPath(shell);
    p.setPen(Qt::NoPen);
    p.setBrush(kNavy);
    const qreal r = width * 0.04;
    // Five upper pins sit at offsets of -0.32 to +0.32 of the width, and four lower pins at -0.24
    // to +0.24; both rows are centred on cx. For width 20 the upper offsets are -6.4, -3.2, 0, 3.2
    // and 6.4, and the pin radius is 0.8.
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(cx - width * 0.32 + i * width * 0.16, cy - h * 0.18), r, r);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(cx - width * 0.24 + i * width * 0.16, cy + h * 0.2), r, r);
}

void drawTarlink(QPainter& p)
{
    QLinearGradient back(0, 0, 0, 32);
    back.setColorAt(0, kBlue.lighter(130));
    back.setColorAt(1, kBlue);
    p.setPen(QPen(kNavy, 1));
    p.setBrush(back);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
    drawConnector(p, 16, 11, 20);
    // The network line and its two ends.
    p.setPen(QPen(kGold, 2.2, Qt::SolidLine, Qt::RoundCap));
    // A stem drops from under the connector to the cross line at y 23; the end dots sit just below
    // that line's ends, at y 25.
    p.drawLine(QPointF(16, 16), QPointF(16, 23));
    p.drawLine(QPointF(6, 23), QPointF(26, 23));
    p.setPen(QPen(kNavy, 1));
    p.setBrush(kGold);
    p.drawEllipse(QPointF(6, 25), 2.5, 2.5);
    p.drawEllipse(QPointF(26, 25), 2.5, 2.5);
}

void drawServer(QPainter& p)
{
    p.setPen(QPen(kNavy, 1.2));
    p.setBrush(kSteel);
    p.drawRoundedRect(QRectF(8, 2, 16, 28), 2, 2);
    p.setBrush(kNavy);
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(11, 6 + i * 4, 10, 1.6));
    p.setBrush(QColor(0x3c, 0xc0, 0x5a));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(20, 26), 1.6, 1.6);
    // Drawn last, so the small connector lies on top of the case.
    drawConnector(p, 16, 21, 11);
}

void drawClient(QPainter& p)
{
    p.setPen(QPen(kNavy, 1.2));
    p.setBrush(kSteel);
    p.drawRoundedRect(QRectF(2, 4, 28, 19), 2, 2);
    p.setBrush(kBlue);
    p.drawRect(QRectF(5, 7, 22, 13));
    p.setBrush(kSteel);
    p.drawRect(QRectF(12, 23, 8, 3));
    p.drawRect(QRectF(8, 26, 16, 3));
    // A link arrow on the screen: this side reaches out to the server.
    p.setPen(QPen(kGold, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(9, 13.5), QPointF(22, 13.5));
    p.drawLine(QPointF(18, 10), QPointF(22, 13.5));
    p.drawLine(QPointF(18, 17), QPointF(22, 13.5));
}

void drawSerialSetup(QPainter& p)
{
    // A page with tabs behind a connector.
    p.setPen(QPen(kNavy, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3, 7, 26, 22));
    p.setBrush(kSteel);
    // Three tabs sit above the page at y 3 to 7; the third is blue to mark it as the chosen one.
    p.drawRect(QRectF(3, 3, 8, 4));
    p.drawRect(QRectF(11, 3, 8, 4));
    p.setBrush(kBlue);
    p.drawRect(QRectF(19, 3, 8, 4));
    drawConnector(p, 16, 14, 20);
    p.setPen(QPen(kBlue, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(7, 22), QPointF(25, 22));
    p.drawLine(QPointF(7, 26), QPointF(20, 26));
}

} // namespace

QPixmap tarlinkPixmap()
{
    return render(drawTarlink, 32);
}

QIcon tarlinkIcon()
{
    return iconOf(drawTarlink);
}

QIcon serverSetupIcon()
{
    return iconOf(drawServer);
}

QIcon clientSetupIcon()
{
    return iconOf(drawClient);
}

QIcon serialSetupIcon()
{
    return iconOf(drawSerialSetup);
}

QPixmap aboutPicture()
{
    const QSize size(698, 317);
    QPixmap picture(size);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient back(0, 0, size.width(), size.height());
    back.setColorAt(0, kNavy);
    back.setColorAt(1, kBlue);
    // The gradient fills the whole picture, so the unfilled pixmap's contents never show.
    p.fillRect(picture.rect(), back);

    // Faint network lines behind the text.
    p.setPen(QPen(QColor(255, 255, 255, 40), 2));
    // Lines start at x -300 so that the slanted strokes also cover the left corner. Each runs from
    // (x, 317) to (x + 300, 0), spaced 60 apart, with the last starting at x 660.
    for (int x = -300; x < size.width(); x += 60)
        p.drawLine(x, size.height(), x + 300, 0);

    // The logo, large, on the left (the page shows the picture shifted 64 pixels left).
    p.save();
    // The translation comes before the scale, so the 32 grid becomes 160 pixels placed at (110,
    // 78). The rounded square (1, 1, 30, 30) lands at (115, 83), 150 pixels wide.
    p.translate(110, 78);
    p.scale(5.0, 5.0);
    drawTarlink(p);
    // Restoring removes the fivefold scale before any text is drawn.
    p.restore();

    // at(0) to at(3) need four entries; aboutWords returns exactly four.
    const QStringList words = aboutWords();
    p.setPen(Qt::white);
    // Twips::font takes point sizes, so 40 here is points, not twips.
    p.setFont(Twips::font(40, true));
    p.drawText(QRect(300, 70, 390, 70), Qt::AlignLeft | Qt::AlignVCenter, words.at(0));
    p.setPen(kGold);
    p.setFont(Twips::font(22, true));
    p.drawText(QRect(304, 145, 390, 44), Qt::AlignLeft | Qt::AlignVCenter, words.at(1));
    p.setPen(QColor(0xdd, 0xe6, 0xf2));
    p.setFont(Twips::font(12));
    p.drawText(QRect(306, 196, 390, 28), Qt::AlignLeft | Qt::AlignVCenter, words.at(2));
    p.drawText(QRect(306, 226, 390, 28), Qt::AlignLeft | Qt::AlignVCenter, words.at(3));
    // Painting is ended before the pixmap is returned.
    p.end();
    return picture;
}

QStringList aboutWords()
{
    // The order is relied on by aboutPicture: title, maker, description, then version.
    return {QStringLiteral("Tarlink"), QStringLiteral("Corvanet"), QStringLiteral("Remote serial ports over TCP/IP"),
            QStringLiteral("Version %1").arg(QLatin1String(VersionString()))};
}

} // namespace corvanet::ViewArt
