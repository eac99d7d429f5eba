#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

namespace corvanet {

// Places, sizes and fonts of the control's windows are given in twips (1440 to the inch) and
// in the fonts of the platform the dialogs were drawn for. This helper turns them into pixels
// and into fonts of this system: 15 twips a pixel, as at 96 dpi.
struct Twips {
    static constexpr int kPerPixel = 15;

    static constexpr int toPixels(int twips)
    {
        // Round half away from zero so negative places (a picture shifted left) mirror positive ones.
        return twips >= 0 ? (twips + kPerPixel / 2) / kPerPixel : -((-twips + kPerPixel / 2) / kPerPixel);
    }

    static QPoint point(int left, int top) { return {toPixels(left), toPixels(top)}; }
    static QSize size(int width, int height) { return {toPixels(width), toPixels(height)}; }
    static QRect rect(int left, int top, int width, int height)
    {
        return {point(left, top), size(width, height)};
    }

    // "MS Sans Serif" (the dialogs' font) becomes the system's sans font; any other family is
    // asked for by name. Size and weight are set explicitly so that a frame's bold 12-point
    // caption font does not pass on to the controls inside it.
    static QFont font(qreal points, bool bold = false, const QString& family = QStringLiteral("MS Sans Serif"))
    {
        QFont result;
        if (family.compare(QLatin1String("MS Sans Serif"), Qt::CaseInsensitive) == 0) {
            result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
            result.setStyleHint(QFont::SansSerif);
        } else {
            result = QFont(family);
        }
        result.setPointSizeF(points);
        result.setWeight(bold ? QFont::Bold : QFont::Normal);
        result.setItalic(false);
        return result;
    }
};

} // namespace corvanet
