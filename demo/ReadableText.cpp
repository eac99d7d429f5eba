#include "ReadableText.h"

#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pelmora {

double RelativeLuminance(QColor colour)
{
    const auto linear = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

double ContrastRatio(QColor a, QColor b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

QColor Mix(QColor from, QColor to, double share)
{
    const auto channel = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

// The first colour on the way from `disabled` to `enabled` that reads on every background;
// the enabled colour itself when none before it does.
QColor ReadableOn(QColor disabled, QColor enabled, const QList<QColor>& backgrounds)
{
    constexpr int kSteps = 40;
    for (int step = 0; step <= kSteps; ++step) {
        const QColor candidate = Mix(disabled, enabled, double(step) / kSteps);
        const bool readable = std::all_of(backgrounds.begin(), backgrounds.end(), [&](QColor background) {
            return ContrastRatio(candidate, background) >= kReadableContrast;
        });
        if (readable)
            return candidate;
    }
    return enabled;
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
        QList<QColor> backgrounds {palette.color(QPalette::Disabled, pair.background)};
        if (pair.onPicture)
            backgrounds += behindText;
        const QColor readable = ReadableOn(palette.color(QPalette::Disabled, pair.text),
                                           palette.color(QPalette::Active, pair.text), backgrounds);
        palette.setColor(QPalette::Disabled, pair.text, readable);
    }
    window->setPalette(palette);
}

} // namespace pelmora
