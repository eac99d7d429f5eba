/*
 * Measures colour contrast and moves text colours in a straight line through RGB towards a target
 * until they reach a needed ratio against every background given. ReadableOn does the search,
 * ReadsOnAll the test and Mix the stepping. The three public functions apply this to a window's
 * disabled texts, to the application palette and to coloured labels.
 */
#include "ReadableText.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pelmora {

double RelativeLuminance(QColor colour)
{
    const auto linear = [](double v) {
        v /= 255.0;
        // Each channel is scaled to 0..1 and linearized. White gives 0.2126 + 0.7152 + 0.0722 = 1,
        // and black gives 0.
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

double ContrastRatio(QColor a, QColor b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21; the order of the arguments does not
    // matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

QColor Mix(QColor from, QColor to, double share)
{
    // share 0 gives from and 1 gives to: red 100 to 200 at 0.25 is 125. Alpha is not carried, so
    // the result is opaque.
    const auto channel = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

bool ReadsOnAll(QColor text, const QList<QColor>& backgrounds, double needed)
{
    // True for an empty list.
    return std::all_of(backgrounds.begin(), backgrounds.end(),
                       [&](QColor background) { return ContrastRatio(text, background) >= needed; });
}

// The first colour on the way from `from` to `to` that reads on every background; `to`
// itself when none before it does.
QColor ReadableOn(QColor from, QColor to, const QList<QColor>& backgrounds, double needed = kReadableContrast)
{
    constexpr int kSteps = 40;
    // There are 41 candidates, 2.5% apart. Step 0 is `from` itself, so a colour that already reads
    // comes back unchanged.
    for (int step = 0; step <= kSteps; ++step) {
        const QColor candidate = Mix(from, to, double(step) / kSteps);
        if (ReadsOnAll(candidate, backgrounds, needed))
            return candidate;
    }
    // Reached only when even `to` does not read; the caller still gets `to`.
    return to;
}

bool IsLarge(const QFont& font)
{
    return font.pointSizeF() >= 18 || (font.bold() && font.pointSizeF() >= 14);
}

} // namespace

void MakeDisabledTextReadable(QWidget* window, const QList<QColor>& behindText)
{
    struct Pair {
        QPalette::ColorRole text;
        QPalette::ColorRole background;
        bool onPicture;
    };
    static const Pair kPairs[] = {
        {QPalette::WindowText, QPalette::Window, true},
        {QPalette::Text, QPalette::Base, false},
        {QPalette::ButtonText, QPalette::Button, false},
    };
    QPalette palette = window->palette();
    for (const Pair& pair : kPairs) {
        // Each text is judged against its own disabled background. Only plain text, which labels
        // draw on the picture, is also judged against behindText.
        QList<QColor> backgrounds {palette.color(QPalette::Disabled, pair.background)};
        if (pair.onPicture)
            backgrounds += behindText;
        const QColor readable = ReadableOn(palette.color(QPalette::Disabled, pair.text),
                                           palette.color(QPalette::Active, pair.text), backgrounds);
        palette.setColor(QPalette::Disabled, pair.text, readable);
    }
    window->setPalette(palette);
}

void MakeApplicationTextReadable()
{
    QPalette palette = QApplication::palette();
    const QList<QColor> disabledBackgrounds {palette.color(QPalette::Disabled, QPalette::Base),
                                             palette.color(QPalette::Disabled, QPalette::Window),
                                             palette.color(QPalette::Disabled, QPalette::Button)};
    // Each disabled text role must read on all three disabled backgrounds, since the same role can
    // appear on any of them.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role,
                         ReadableOn(palette.color(QPalette::Disabled, role), palette.color(QPalette::Active, role),
                                    disabledBackgrounds));
    // A placeholder is often the box's text colour made half transparent: it is judged as it
    // shows on a text box, and made opaque. A drop-down list shows it on its button face.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor base = palette.color(group, QPalette::Base);
        const QColor placeholder = palette.color(group, QPalette::PlaceholderText);
        // Composited over the box: a black placeholder at alpha 0.5 on a white base shows as grey
        // 128 (127.5 rounded). That grey is the starting point moved towards Text.
        const QColor shown = Mix(base, placeholder.toRgb(), placeholder.alphaF());
        palette.setColor(group, QPalette::PlaceholderText,
                         ReadableOn(shown, palette.color(group, QPalette::Text),
                                    {base, palette.color(group, QPalette::Button)}));
    }
    QApplication::setPalette(palette);
}

void MakeLabelsReadable(QWidget* window, const QList<QColor>& behindText)
{
    if (behindText.isEmpty())
        return;
    double meanLuminance = 0;
    for (const QColor& background : behindText)
        meanLuminance += RelativeLuminance(background) / behindText.size();
    // Backgrounds with luminance 0.1 and 0.5 average 0.3, which is above 0.18, so labels move
    // towards black.
    const QColor away = meanLuminance > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    // findChildren searches recursively, so labels inside frames are included.
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue;
        const double needed = IsLarge(label->font()) ? kReadableLargeContrast : kReadableContrast;
        QPalette palette = label->palette();
        const QColor colour = palette.color(QPalette::Active, QPalette::WindowText);
        if (ReadsOnAll(colour, behindText, needed))
            continue;
        const QColor readable = ReadableOn(colour, away, behindText, needed);
        palette.setColor(QPalette::Active, QPalette::WindowText, readable);
        palette.setColor(QPalette::Inactive, QPalette::WindowText, readable);
        label->setPalette(palette);
    }
}

} // namespace pelmora
