#pragma once

#include <QImage>
#include <QList>
#include <QPoint>

#include <algorithm>
#include <optional>

// What whole-program tests look for in pictures of the control panel.
namespace panelpictures {

// The centre of the onboarding page's "开始体验" button: a near-black pill 306 units wide and 52
// high. Rows whose longest near-black run is that wide (its rounded ends make the first and last
// rows shorter) are taken; there must be enough of them to be the button and not a stray line.
inline std::optional<QPoint> onboardingButton(const QImage &panel)
{
    QList<int> rows;
    QList<int> centres;
    for (int y = 0; y < panel.height(); ++y) {
        int run = 0;
        int best = 0;
        int bestEnd = 0;
        for (int x = 0; x < panel.width(); ++x) {
            const QRgb p = panel.pixel(x, y);
            run = (qRed(p) < 0x30 && qGreen(p) < 0x30 && qBlue(p) < 0x30) ? run + 1 : 0;
            if (run > best) {
                best = run;
                bestEnd = x;
            }
        }
        if (best >= 270 && best <= 320) {
            rows.append(y);
            centres.append(bestEnd - best / 2);
        }
    }
    if (rows.size() < 20)
        return std::nullopt;
    std::sort(centres.begin(), centres.end());
    return QPoint(centres.at(centres.size() / 2), rows.at(rows.size() / 2));
}

} // namespace panelpictures
