// Draws Pelmora's pictures and synthesises its start-up chime. Everything is made here from
// gradients, shapes and sine waves, so the artwork can be regenerated and changed at will.
//
// Usage: pelmora_make_assets DEMO_DIR
// Writes DEMO_DIR/assets/{backgrounds,cursors,toolbar,icons}/... and DEMO_DIR/system/...

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QtMath>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Set once in main from the command line; every output path is built on it.
QString g_demoDir;

// Creates the file's folders first. A failed save only prints a message and leaves main's exit
// code unchanged. A quality of -1 keeps the format's default.
void save(const QImage& image, const QString& relative, const char* format, int quality = -1)
{
    const QString path = g_demoDir + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, format, quality))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("wrote %s\n", qPrintable(path));
}

// ---------------------------------------------------------------- backgrounds

struct Palette {
    // top and bottom feed gradientCanvas; splashPicture also draws with accent.
    QColor top, bottom, accent, line;
};

// Soft concentric arcs, as if a signal spread from one point.
void drawSignalArcs(QPainter& p, QPointF centre, int count, qreal step, QColor colour)
{
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= count; ++i) {
        QColor c = colour;
        // Rings fade outward: with count 9 the first keeps 0.9 of the colour's alpha and the ninth
        // keeps 0.1, at radii step, 2 step and so on.
        c.setAlphaF(colour.alphaF() * (1.0 - qreal(i) / (count + 1)));
        p.setPen(QPen(c, 3));
        const qreal r = i * step;
        p.drawEllipse(centre, r, r);
    }
}

// A loose net of nodes joined by thin lines.
void drawNetwork(QPainter& p, QRectF area, int nodes, quint32 seed, QColor colour)
{
    // A fixed seed gives the same net on each run, so a regenerated picture matches the one before
    // it.
    QRandomGenerator random(seed);
    std::vector<QPointF> points;
    for (int i = 0; i < nodes; ++i)
        points.emplace_back(area.left() + random.bounded(area.width()), area.top() + random.bounded(area.height()));
    QColor lineColour = colour;
    lineColour.setAlphaF(colour.alphaF() * 0.6);
    p.setPen(QPen(lineColour, 1.2));
    for (size_t i = 0; i < points.size(); ++i) {
        for (size_t j = i + 1; j < points.size(); ++j) {
            const QPointF d = points[i] - points[j];
            // Only nodes closer than width / 3.2 are joined: for the 558-pixel main picture the
            // area is 502.2 wide, so the limit is about 156.9 pixels.
            if (std::hypot(d.x(), d.y()) < area.width() / 3.2)
                p.drawLine(points[i], points[j]);
        }
    }
    p.setPen(Qt::NoPen);
    for (const QPointF& pt : points) {
        // Each node is a soft dot, a 7-pixel radial fade from the colour to transparent.
        QRadialGradient glow(pt, 7);
        glow.setColorAt(0, colour);
        glow.setColorAt(1, Qt::transparent);
        p.setBrush(glow);
        p.drawEllipse(pt, 7, 7);
    }
}

// A globe: a circle with meridians and parallels.
void drawGlobe(QPainter& p, QPointF centre, qreal radius, QColor colour)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, 2));
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(colour, 1.2));
    for (int i = 1; i < 4; ++i) {
        // Meridians are ellipses narrowed to a quarter, a half and three quarters of the radius.
        const qreal rx = radius * i / 4.0;
        p.drawEllipse(centre, rx, radius);
        const qreal y = radius * i / 4.0;
        // Parallels end on the circle: at y = radius / 2 the half-length is sqrt(r² − r²/4), about
        // 0.866 r.
        const qreal half = std::sqrt(radius * radius - y * y);
        p.drawLine(QPointF(centre.x() - half, centre.y() - y), QPointF(centre.x() + half, centre.y() - y));
        p.drawLine(QPointF(centre.x() - half, centre.y() + y), QPointF(centre.x() + half, centre.y() + y));
    }
    p.drawLine(QPointF(centre.x() - radius, centre.y()), QPointF(centre.x() + radius, centre.y()));
}

// The outline of a nine-pin serial connector.
void drawConnector(QPainter& p, QPointF centre, qreal width, QColor colour)
{
    // The shell is a trapezoid 0.42 width tall, and its bottom edge is 0.8 of the top edge's
    // width.
    const qreal h = width * 0.42;
    QPainterPath shell;
    shell.moveTo(centre.x() - width / 2, centre.y() - h / 2);
    shell.lineTo(centre.x() + width / 2, centre.y() - h / 2);
    shell.lineTo(centre.x() + width * 0.4, centre.y() + h / 2);
    shell.lineTo(centre.x() - width * 0.4, centre.y() + h / 2);
    shell.closeSubpath();
    p.setPen(QPen(colour, 2.5));
    QColor fill = colour;
    fill.setAlphaF(colour.alphaF() * 0.15);
    p.setBrush(fill);
    p.drawPath(shell);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    const qreal pin = width * 0.05;
    // Five pins sit above, spaced 0.16 width apart from −0.32 to +0.32 width. Four sit below, from
    // −0.24 to +0.24, offset by half a step.
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(centre.x() - width * 0.32 + i * width * 0.16, centre.y() - h * 0.18), pin, pin);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(centre.x() - width * 0.24 + i * width * 0.16, centre.y() + h * 0.2), pin, pin);
}

// Gentle horizontal waves across the picture.
void drawWaves(QPainter& p, QSize size, int count, QColor colour, qreal phase)
{
    p.setBrush(Qt::NoBrush);
    for (int k = 0; k < count; ++k) {
        QPainterPath path;
        // Waves spread from 0.15 to 0.95 of the height: with count 9, wave k sits at 0.15 + 0.1 k.
        // qMax keeps a count of 1 from dividing by zero.
        const qreal base = size.height() * (0.15 + 0.8 * k / qMax(1, count - 1));
        path.moveTo(0, base);
        for (int x = 0; x <= size.width(); x += 4)
            path.lineTo(x, base + 10 * std::sin(x / 45.0 + phase + k * 0.9));
        QColor c = colour;
        // Alpha varies per wave between none and the full alpha; wave 0 gets half.
        c.setAlphaF(colour.alphaF() * (0.5 + 0.5 * std::sin(k * 1.3)));
        p.setPen(QPen(c, 1.5));
        p.drawPath(path);
    }
}

QImage gradientCanvas(QSize size, const Palette& palette)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    // The gradient runs from the top-left corner towards (0.3 width, height), so it is slightly
    // diagonal.
    QLinearGradient g(0, 0, size.width() * 0.3, size.height());
    g.setColorAt(0, palette.top);
    g.setColorAt(1, palette.bottom);
    p.fillRect(image.rect(), g);
    return image;
}

QImage splashPicture(QSize size)
{
    Palette pal {QColor(0xF4, 0xFA, 0xFF), QColor(0xC9, 0xE2, 0xF6), QColor(80, 140, 210, 120), QColor(60, 90, 160, 90)};
    QImage image = gradientCanvas(size, pal);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Arcs spread from near the bottom-right corner, behind the globe and connector drawn on the
    // right.
    drawSignalArcs(p, QPointF(size.width() * 0.92, size.height() * 0.86), 9, size.width() * 0.07, pal.accent);
    drawGlobe(p, QPointF(size.width() * 0.82, size.height() * 0.42), size.height() * 0.2, QColor(60, 110, 190, 110));
    drawConnector(p, QPointF(size.width() * 0.82, size.height() * 0.8), size.width() * 0.18, QColor(40, 70, 130, 130));
    // A dashed cable from the connector to the globe.
    QPen cable(QColor(40, 70, 130, 110), 2, Qt::DashLine);
    p.setPen(cable);
    // The cable runs straight up from 0.72 to 0.62 of the height, ending at the globe's lowest
    // point, 0.42 + 0.2 of the height.
    p.drawLine(QPointF(size.width() * 0.82, size.height() * 0.72), QPointF(size.width() * 0.82, size.height() * 0.62));
    // A pale band behind the title.
    QLinearGradient band(0, 0, size.width(), 0);
    band.setColorAt(0, QColor(255, 255, 255, 0));
    band.setColorAt(0.5, QColor(255, 255, 255, 170));
    band.setColorAt(1, QColor(255, 255, 255, 0));
    // A white band, peaking at alpha 170 in the middle, covers 3% to 23% of the height behind the
    // title.
    p.fillRect(QRectF(0, size.height() * 0.03, size.width(), size.height() * 0.2), band);
    return image;
}

QImage mainPicture(QSize size, quint32 seed)
{
    Palette pal {QColor(0xFF, 0xFB, 0xEE), QColor(0xF3, 0xE3, 0xB8), QColor(200, 120, 40, 140), QColor(120, 90, 40, 90)};
    QImage image = gradientCanvas(size, pal);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The net fills an area inset 5% at the sides and running from 12% to 92% of the height.
    drawNetwork(p, QRectF(size.width() * 0.05, size.height() * 0.12, size.width() * 0.9, size.height() * 0.8), 22,
                seed, QColor(190, 110, 30, 150));
    drawGlobe(p, QPointF(size.width() * 0.86, size.height() * 0.26), size.height() * 0.13, QColor(170, 100, 30, 120));
    return image;
}

QImage clientPicture(QSize size, quint32 seed)
{
    Palette pal {QColor(0xEE, 0xFB, 0xF3), QColor(0xBF, 0xE6, 0xD2), QColor(40, 140, 90, 120), QColor(30, 100, 70, 80)};
    QImage image = gradientCanvas(size, pal);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Here the seed only shifts the wave phase, by seed × 0.37; no random generator is used.
    drawWaves(p, size, 9, QColor(30, 120, 80, 120), seed * 0.37);
    drawSignalArcs(p, QPointF(0, 0), 7, size.width() * 0.09, QColor(30, 120, 80, 90));
    return image;
}

QImage serverPicture(QSize size, quint32 seed)
{
    Palette pal {QColor(0xF6, 0xF1, 0xFF), QColor(0xD8, 0xCC, 0xF0), QColor(110, 80, 180, 120), QColor(80, 60, 140, 80)};
    QImage image = gradientCanvas(size, pal);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Rows of rack units.
    QRandomGenerator random(seed);
    // Twelve rack units at steps of 0.075 height, each 0.06 tall: the last starts at 0.875 and
    // ends at 0.935 of the height.
    for (int row = 0; row < 12; ++row) {
        const qreal y = size.height() * 0.05 + row * size.height() * 0.075;
        p.setPen(QPen(QColor(100, 80, 160, 60), 1));
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawRoundedRect(QRectF(size.width() * 0.04, y, size.width() * 0.92, size.height() * 0.06), 4, 4);
        p.setPen(Qt::NoPen);
        for (int led = 0; led < 3; ++led) {
            // About one LED in three is green; the seeded generator keeps the pattern the same on
            // each run.
            p.setBrush(random.bounded(3) == 0 ? QColor(90, 200, 120, 110) : QColor(120, 100, 190, 70));
            p.drawEllipse(QPointF(size.width() * 0.08 + led * 12, y + size.height() * 0.03), 3, 3);
        }
    }
    drawSignalArcs(p, QPointF(size.width(), size.height()), 8, size.width() * 0.1, QColor(110, 80, 180, 80));
    return image;
}

// The server console keeps this picture after a minimize, under its red and blue titles and its
// black frame captions: a light ground with pale detail, so each of them stays readable.
QImage minimizedPicture(QSize size)
{
    Palette pal {QColor(0xF4, 0xF8, 0xFF), QColor(0xDE, 0xEA, 0xFA), QColor(70, 120, 200, 60), QColor(70, 120, 200, 40)};
    QImage image = gradientCanvas(size, pal);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawWaves(p, size, 14, QColor(70, 120, 200, 60), 1.1);
    drawGlobe(p, QPointF(size.width() * 0.5, size.height() * 0.5), size.height() * 0.3, QColor(70, 120, 200, 70));
    return image;
}

// ---------------------------------------------------------------- small pictures

// The 16 colours of the classic VGA palette; toolbar icons are drawn with these alone.
QList<QRgb> vgaPalette()
{
    // Order matters: toIndexed16 passes this list as the colour table, so an icon pixel's index is
    // its position here, with silver at index 7.
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
}

const QColor kSilver(192, 192, 192); // the image list's mask colour
// Each named colour equals one vgaPalette entry, so toIndexed16 can map icon pixels exactly.
const QColor kBlack(0, 0, 0), kWhite(255, 255, 255), kGrey(128, 128, 128), kNavy(0, 0, 128),
    kBlue(0, 0, 255), kGreen(0, 128, 0), kLime(0, 255, 0), kYellow(255, 255, 0), kRed(255, 0, 0),
    kMaroon(128, 0, 0), kTeal(0, 128, 128), kCyan(0, 255, 255), kOlive(128, 128, 0);

QImage iconCanvas()
{
    QImage image(32, 32, QImage::Format_RGB32);
    // Pixels no drawing touches stay silver, the mask colour.
    image.fill(kSilver);
    return image;
}

QImage toIndexed16(const QImage& image)
{
    // ThresholdDither with AvoidDither maps each pixel to one table colour without dither
    // patterns, so an icon drawn only in table colours converts unchanged.
    return image.convertToFormat(QImage::Format_Indexed8, vgaPalette(), Qt::ThresholdDither | Qt::AvoidDither);
}

QImage iconServer()
{
    QImage img = iconCanvas();
    QPainter p(&img);
    p.setPen(kBlack);
    p.setBrush(kWhite);
    p.drawRect(9, 2, 14, 27);
    p.setBrush(kGrey);
    p.drawRect(11, 5, 10, 3);
    p.drawRect(11, 10, 10, 3);
    p.fillRect(12, 16, 8, 1, kBlack);
    p.fillRect(12, 18, 8, 1, kBlack);
    p.fillRect(12, 20, 8, 1, kBlack);
    p.fillRect(12, 24, 2, 2, kLime);
    p.fillRect(16, 24, 2, 2, kYellow);
    p.fillRect(6, 29, 20, 2, kGrey);
    return toIndexed16(img);
}

QImage iconClient()
{
    QImage img = iconCanvas();
    QPainter p(&img);
    p.setPen(kBlack);
    p.setBrush(kWhite);
    p.drawRect(4, 3, 24, 18);
    p.fillRect(6, 5, 21, 14, kNavy);
    p.fillRect(8, 7, 9, 1, kCyan);
    p.fillRect(8, 10, 13, 1, kCyan);
    p.fillRect(8, 13, 7, 1, kCyan);
    p.fillRect(8, 16, 2, 1, kWhite);
    p.fillRect(13, 22, 6, 2, kGrey);
    p.setBrush(kWhite);
    p.drawRect(3, 25, 26, 5);
    for (int x = 5; x < 28; x += 3)
        p.fillRect(x, 27, 2, 1, kGrey);
    return toIndexed16(img);
}

QImage iconNetwork()
{
    QImage img = iconCanvas();
    QPainter p(&img);
    p.setPen(kBlack);
    p.setBrush(kTeal);
    p.drawEllipse(QRect(6, 4, 20, 20));
    p.setPen(kCyan);
    p.drawEllipse(QRect(11, 4, 10, 20));
    p.drawLine(6, 14, 26, 14);
    p.drawLine(8, 9, 24, 9);
    p.drawLine(8, 19, 24, 19);
    p.drawLine(16, 4, 16, 24);
    p.setPen(kBlack);
    p.drawLine(16, 24, 16, 27);
    p.drawLine(4, 27, 28, 27);
    p.setBrush(kYellow);
    // Three yellow plugs sit on the base line: one at each end and one under the globe's stem.
    p.drawRect(1, 25, 5, 4);
    p.drawRect(26, 25, 5, 4);
    p.drawRect(14, 26, 4, 3);
    return toIndexed16(img);
}

QImage iconMusic()
{
    QImage img = iconCanvas();
    QPainter p(&img);
    p.setPen(Qt::NoPen);
    p.setBrush(kMaroon);
    p.drawEllipse(QRect(5, 21, 9, 7));
    p.drawEllipse(QRect(18, 18, 9, 7));
    p.fillRect(12, 6, 2, 19, kMaroon);
    p.fillRect(25, 3, 2, 19, kMaroon);
    QPolygon beam({QPoint(12, 6), QPoint(27, 3), QPoint(27, 8), QPoint(12, 11)});
    p.drawPolygon(beam);
    return toIndexed16(img);
}

QImage iconHelp()
{
    QImage img = iconCanvas();
    QPainter p(&img);
    p.setPen(kBlack);
    p.setBrush(kYellow);
    p.drawEllipse(QRect(3, 3, 26, 26));
    // NoAntialias keeps the glyph's edges hard, so the 16-colour conversion meets no blended
    // pixels.
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(22);
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    p.setPen(kNavy);
    p.drawText(QRect(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
    return toIndexed16(img);
}

QImage iconManual()
{
    // A blue manual with "OCX" in pixel letters on a white label.
    QImage img = iconCanvas();
    QPainter p(&img);
    p.setPen(kBlack);
    p.setBrush(kBlue);
    p.drawRect(5, 2, 22, 27);
    p.fillRect(6, 3, 3, 26, kNavy);
    p.fillRect(10, 6, 16, 9, kWhite);
    // 3 x 5 glyphs, one pixel apart.
    static const char* const kGlyphs[3][5] = {
        {"###", "#.#", "#.#", "#.#", "###"}, // O
        {"###", "#..", "#..", "#..", "###"}, // C
        {"#.#", "#.#", ".#.", "#.#", "#.#"}, // X
    };
    for (int g = 0; g < 3; ++g) {
        for (int row = 0; row < 5; ++row) {
            for (int col = 0; col < 3; ++col) {
                // Column col of glyph g lands at x = 12 + 4g + col: O at 12–14, C at 16–18 and X
                // at 20–22, on rows 8 to 12, inside the white label at x 10–25, y 6–14.
                if (kGlyphs[g][row][col] == '#')
                    p.fillRect(12 + g * 4 + col, 8 + row, 1, 1, kRed);
            }
        }
    }
    p.fillRect(11, 19, 14, 1, kCyan);
    p.fillRect(11, 22, 10, 1, kCyan);
    p.fillRect(11, 25, 12, 1, kCyan);
    return toIndexed16(img);
}

QImage iconExit()
{
    QImage img = iconCanvas();
    QPainter p(&img);
    p.setPen(kBlack);
    p.setBrush(kOlive);
    p.drawRect(4, 3, 14, 26);
    p.setBrush(kMaroon);
    QPolygon door({QPoint(4, 3), QPoint(13, 6), QPoint(13, 31), QPoint(4, 29)});
    p.drawPolygon(door);
    p.fillRect(10, 17, 2, 2, kYellow);
    p.setBrush(kGreen);
    // A seven-point arrow points right, away from the door.
    QPolygon arrow({QPoint(19, 13), QPoint(24, 13), QPoint(24, 9), QPoint(30, 16), QPoint(24, 23), QPoint(24, 19),
                    QPoint(19, 19)});
    p.drawPolygon(arrow);
    return toIndexed16(img);
}

// The program's icon, 32 x 32 in 256 colours: two plugs joined over a ring.
QImage windowIcon()
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient ring(16, 16, 15);
    ring.setColorAt(0, QColor(255, 255, 255));
    ring.setColorAt(1, QColor(60, 120, 210));
    p.setPen(QPen(QColor(20, 50, 120), 1.5));
    p.setBrush(ring);
    p.drawEllipse(QPointF(16, 16), 14.5, 14.5);
    p.setPen(QPen(QColor(200, 30, 30), 2.5));
    p.drawLine(QPointF(10, 16), QPointF(22, 16));
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(230, 200, 40));
    p.drawRoundedRect(QRectF(3, 11, 8, 10), 2, 2);
    p.drawRoundedRect(QRectF(21, 11, 8, 10), 2, 2);
    p.end();
    // No colour table is given, so Qt chooses the indexed icon's colours itself.
    return img.convertToFormat(QImage::Format_Indexed8);
}

// A white hand with the index finger up; its tip (the hot spot) is at (11, 1).
QImage pointingHand()
{
    QImage img(32, 32, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath hand;
    hand.moveTo(9, 3);
    // The curve's peak lies near (11, 1.5), at the hot spot SplashWindow gives this cursor.
    hand.quadTo(11, 0, 13, 3);          // fingertip
    hand.lineTo(13, 13);                // index finger, right side
    hand.quadTo(15, 11, 17, 13);        // middle finger knuckle
    hand.quadTo(19, 11, 21, 14);        // ring finger knuckle
    hand.quadTo(23, 12, 25, 15);        // little finger knuckle
    hand.lineTo(25, 22);
    hand.quadTo(24, 28, 20, 30);        // heel of the hand
    hand.lineTo(12, 30);
    hand.quadTo(9, 27, 6, 22);          // wrist to thumb
    hand.lineTo(3, 17);
    hand.quadTo(3, 14, 6, 15);          // thumb tip
    hand.lineTo(9, 18);
    hand.closeSubpath();
    p.setPen(QPen(Qt::black, 1.3));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    p.setPen(QPen(Qt::black, 0.9));
    // Two short strokes mark the gaps at the middle and ring finger knuckles.
    p.drawLine(QPointF(17, 13), QPointF(17, 18));
    p.drawLine(QPointF(21, 14), QPointF(21, 19));
    p.end();
    return img;
}

// ---------------------------------------------------------------- the chime

void appendLe(QByteArray& out, quint32 value, int bytes)
{
    // Least significant byte first, as WAV stores numbers: 22050 written in 4 bytes gives 0x22,
    // 0x56, 0x00, 0x00.
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Three bell notes rising (a major triad), each with two overtones and a soft attack.
QByteArray chimeWave()
{
    const int rate = 22050;
    const double seconds = 1.4;
    // 22050 × 1.4 gives 30870 samples, which is 61740 data bytes at two bytes each.
    const int samples = int(rate * seconds);
    struct Note {
        double start, frequency;
    };
    // Start times are in seconds and fundamentals in hertz; each note sounds from its start to the
    // end.
    const Note notes[] = {{0.0, 659.26}, {0.16, 830.61}, {0.32, 987.77}};
    QByteArray data;
    data.reserve(samples * 2);
    for (int n = 0; n < samples; ++n) {
        const double t = double(n) / rate;
        double v = 0;
        for (const Note& note : notes) {
            const double u = t - note.start;
            if (u < 0)
                continue;
            // A linear attack over 6 ms avoids a click. All partials share the e^(−3.2u) decay,
            // and the overtones at 2.76 and 5.4 times the frequency die faster through their extra
            // factors e^(−6u) and e^(−10u).
            const double attack = std::min(1.0, u / 0.006);
            const double decay = std::exp(-u * 3.2);
            v += attack * decay
                 * (std::sin(2 * M_PI * note.frequency * u) + 0.35 * std::sin(2 * M_PI * 2.76 * note.frequency * u) * std::exp(-u * 6)
                    + 0.18 * std::sin(2 * M_PI * 5.4 * note.frequency * u) * std::exp(-u * 10));
        }
        // The last 80 ms ramp to silence: at t = 1.36 s the factor is 0.5.
        const double fadeOut = std::min(1.0, (seconds - t) / 0.08);
        // The sum is scaled by 0.28, clamped to ±1 and mapped to ±32000, inside the 16-bit range;
        // the cast to quint16 keeps the two's-complement bytes for appendLe.
        const auto sample = qint16(std::clamp(v * 0.28 * fadeOut, -1.0, 1.0) * 32000);
        appendLe(data, quint16(sample), 2);
    }
    QByteArray wav("RIFF");
    // The RIFF size counts everything after this field: the 36 header bytes that follow plus the
    // data, so 36 + 61740 = 61776.
    appendLe(wav, 36 + data.size(), 4);
    wav += "WAVEfmt ";
    appendLe(wav, 16, 4);           // format chunk size
    appendLe(wav, 1, 2);            // PCM
    appendLe(wav, 1, 2);            // mono
    appendLe(wav, rate, 4);
    appendLe(wav, rate * 2, 4);     // bytes a second
    appendLe(wav, 2, 2);            // block align
    appendLe(wav, 16, 2);           // bits a sample
    wav += "data";
    appendLe(wav, data.size(), 4);
    wav += data;
    return wav;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QGuiApplication is built so the generator runs without a display; the application
    // object is still needed for the font iconHelp draws with.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Exit codes are 2 for a wrong argument count, 1 when the chime cannot be written, and 0
    // otherwise, even if a picture failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEMO_DIR\n", argv[0]);
        return 2;
    }
    g_demoDir = QString::fromLocal8Bit(argv[1]);

    // Window sizes in pixels: twips / 15.
    const QSize splash(546, 415), mainWindow(558, 438), client(590, 456), server(509, 412), large(800, 600);

    // The splash size, 546 × 415, is the 8190 × 6225 that SplashWindow passes to SizeAndCentre,
    // divided by 15; the window backgrounds use JPEG quality 88.
    save(splashPicture(splash), QStringLiteral("assets/backgrounds/frmstart.jpg"), "JPG", 88);
    save(mainPicture(mainWindow, 7), QStringLiteral("assets/backgrounds/frmmain.jpg"), "JPG", 88);
    save(clientPicture(client, 3), QStringLiteral("assets/backgrounds/frmClient.jpg"), "JPG", 88);
    save(serverPicture(server, 5), QStringLiteral("assets/backgrounds/frmServer.jpg"), "JPG", 88);

    // The 800 × 600 pictures go to system/, the folder name that SystemFolder's directory falls
    // back to.
    save(mainPicture(large, 11), QStringLiteral("system/Bigbig.jpg"), "JPG", 85);
    save(clientPicture(large, 9), QStringLiteral("system/client.jpg"), "JPG", 85);
    save(serverPicture(large, 13), QStringLiteral("system/server.jpg"), "JPG", 85);
    save(minimizedPicture(server), QStringLiteral("system/cwf50043.jpg"), "JPG", 85);

    save(pointingHand(), QStringLiteral("assets/cursors/pointing-hand.png"), "PNG");
    save(windowIcon(), QStringLiteral("assets/icons/pelmora.png"), "PNG");
    // Array order sets the file names: the server icon becomes 1.png and the exit icon 7.png.
    const QImage toolbar[] = {iconServer(), iconClient(), iconNetwork(), iconMusic(), iconHelp(), iconManual(), iconExit()};
    for (int i = 0; i < 7; ++i)
        save(toolbar[i], QStringLiteral("assets/toolbar/%1.png").arg(i + 1), "PNG");

    // The chime gets the name that SplashWindow's sound path ends in, which is the name
    // SystemFolder::resolve looks up.
    QFile wav(g_demoDir + QStringLiteral("/system/nws07.WAV"));
    // A failed open or write returns 1 before the success line is printed.
    if (!wav.open(QIODevice::WriteOnly) || wav.write(chimeWave()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(wav.fileName()));
        return 1;
    }
    std::printf("wrote %s\n", qPrintable(wav.fileName()));
    return 0;
}
