/*
 * Analyses side-by-side frames whose right half carries alpha in its red channel. addFrame grows
 * one normalised box of non-zero alpha across frames, padded by 2 pixels, and can fill a per-frame
 * profile of dense pixels per row plus a tighter box. Once a frame is refused, the envelope stays
 * failed. AlphaSupportLine::detect uses that profile and its frame to find a horizontal edge in
 * the lower half, where solid alpha above gives way to clear alpha below. It returns the edge
 * height as a fraction of the frame and a strength score.
 */
#include <media/MixedVideoEnvelope.h>

#include "MediaHelpers.h"

#include <algorithm>
#include <cmath>
#include <vector>

using pawsel::media_detail::roundHalfAway;

namespace {

// Reads the red channel of the right-half pixel at x, the alpha sample in this layout. Callers
// keep x below half and y inside the image.
inline int alphaAt(const QImage &image, int half, int x, int y)
{
    return qRed(reinterpret_cast<const QRgb *>(image.constScanLine(y))[half + x]);
}

} // namespace

bool MixedVideoEnvelope::addFrame(const QImage &frame, bool allowEmpty, Profile *profile)
{
    // An even width keeps both halves the same size. Because failed is checked first, every call
    // after a refusal also returns false.
    if (failed || frame.isNull() || frame.width() % 2 != 0 || frame.width() < 4 || frame.width() > 4096
        || frame.height() < 2 || frame.height() > 2048) {
        failed = true;
        return false;
    }
    const QImage image = frame.format() == QImage::Format_RGB32 ? frame : frame.convertToFormat(QImage::Format_RGB32);
    const int half = image.width() / 2;
    const int h = image.height();
    if (profile) {
        // Reset on each call, so a reused profile does not keep a previous frame's counts.
        profile->rowCounts = QList<int>(h, 0);
        profile->tightBounds = QRect();
    }
    // Minimums start past the last index and maximums at -1, so right is still -1 when no alpha is
    // found.
    int left = half, top = h, right = -1, bottom = -1;
    int tl = half, tt = h, tr = -1, tb = -1;
    for (int y = 0; y < h; ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y)) + half;
        int dense = 0;
        for (int x = 0; x < half; ++x) {
            const int a = qRed(row[x]);
            if (a > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
            if (profile) {
                // Three levels: any alpha above 0 feeds the envelope, above 8 the tight box, and
                // 128 or more the dense row count.
                if (a >= 128)
                    ++dense;
                if (a > 8) {
                    tl = std::min(tl, x);
                    tr = std::max(tr, x);
                    tt = std::min(tt, y);
                    tb = std::max(tb, y);
                }
            }
        }
        if (profile)
            profile->rowCounts[y] = dense;
    }
    if (profile && tr >= 0)
        profile->tightBounds = QRect(QPoint(tl, tt), QPoint(tr, tb));
    // An all-transparent frame succeeds without touching rect when allowEmpty is set; otherwise it
    // fails the envelope.
    if (right < 0) {
        if (allowEmpty)
            return true;
        failed = true;
        return false;
    }
    // With half=100 and h=50, alpha in columns 10–29 and rows 5–14 pads to 8–31 and 3–16. That
    // gives the box (0.08, 0.06, 0.24, 0.28).
    left = std::max(left - 2, 0);
    top = std::max(top - 2, 0);
    right = std::min(right + 2, half - 1);
    bottom = std::min(bottom + 2, h - 1);
    const QRectF box(double(left) / half, double(top) / h, double(right - left + 1) / half,
                     double(bottom - top + 1) / h);
    // An empty rect is replaced rather than united, so the first box is not joined to the origin.
    if (rect.width() <= 0 || rect.height() <= 0)
        rect = box;
    else
        rect = rect.united(box);
    return true;
}

std::optional<AlphaSupportLine::Result> AlphaSupportLine::detect(const QImage &image,
                                                                 const MixedVideoEnvelope::Profile &profile)
{
    // Unlike addFrame, the image must already be RGB32; it is not converted.
    if (image.isNull() || image.format() != QImage::Format_RGB32 || image.width() % 2 != 0
        || image.width() > 4096 || image.height() > 2048 || profile.tightBounds.isEmpty())
        return std::nullopt;
    const int W = image.width(), H = image.height(), half = W / 2;
    const QRect &tb = profile.tightBounds;
    // The profile is checked against this image, because tight bounds outside the alpha half or a
    // row count of the wrong length would index out of range.
    if (tb.left() < 0 || tb.top() < 0 || tb.right() > half - 1 || tb.bottom() > H - 1
        || profile.rowCounts.size() != H)
        return std::nullopt;
    const int L = tb.left(), T = tb.top(), R = tb.right(), B = tb.bottom();

    // f is the band height and g the gap on each side of the edge: H=720 gives f=3 and g=2.
    const int f = std::max(2, roundHalfAway(H / 240.0));
    const int g = std::max(1, roundHalfAway(H / 480.0));
    const int S = R - L + 1;
    // m is the least run width: 40% of the tight width and at least 4, so S=200 gives m=80.
    const int m = std::max(4, int(std::ceil(0.4 * S)));
    // Searches from the middle of the tight box down to one past its bottom, keeping f+g rows of
    // room on each side so both bands stay inside the frame.
    const int r0 = std::max(f + g, T + (B - T + 1) / 2);
    const int r1 = std::min(B + 1, H - f - g);
    if (S < m || r1 < r0)
        return std::nullopt;

    // Prefix sums: P[y] is the total dense count of rows 0 to y-1.
    std::vector<qint64> P(size_t(H) + 1, 0);
    for (int i = 0; i < H; ++i)
        P[size_t(i) + 1] = P[size_t(i)] + profile.rowCounts[i];

    struct Peak
    {
        int row;
        double strength;
    };
    std::vector<Peak> peaks;
    for (int y = r0; y <= r1; ++y) {
        // The dense count of the f rows above y minus that of the f rows from y on, divided by f.
        // Rows of 100 above and 0 below give s=100 for any f.
        const double s = double(2 * P[size_t(y)] - P[size_t(y - f)] - P[size_t(y + f)]) / f;
        if (s >= m)
            peaks.push_back({y, s});
    }
    // Strongest first; the stable sort keeps higher rows ahead on ties.
    std::stable_sort(peaks.begin(), peaks.end(), [](const Peak &a, const Peak &b) { return a.strength > b.strength; });

    const double missLimit = 0.2 * m;
    const int missBack = int(0.2 * m);
    // For candidate row c, each column sums a band ending g rows above c and one starting g rows
    // below it. A column supports the edge when the upper band averages at least 192 and the lower
    // at most 32. Over a sliding window of m columns, a window counts when it starts after the
    // last break, at least 75% of its columns support, and its averages are at least 192 above and
    // at most 80 below.
    auto score = [&](int c) {
        int breakColumn = -1;
        int misses = 0;
        qint64 sumAbove = 0, sumBelow = 0;
        int supported = 0;
        std::vector<qint64> above(size_t(R - L + 1)), below(size_t(R - L + 1));
        std::vector<char> ok(size_t(R - L + 1));
        double best = 0;
        for (int x = L; x <= R; ++x) {
            qint64 a = 0, b = 0;
            for (int y = c - g - f; y <= c - g - 1; ++y)
                a += alphaAt(image, half, x, y);
            for (int y = c + g; y <= c + g + f - 1; ++y)
                b += alphaAt(image, half, x, y);
            const bool sup = a >= 192LL * f && b <= 32LL * f;
            if (!sup) {
                ++misses;
                // After more than 20% of m consecutive misses, windows starting before a point set
                // back by that same count are ruled out.
                if (misses > missLimit)
                    breakColumn = x - missBack;
            } else {
                misses = 0;
            }
            const size_t i = size_t(x - L);
            above[i] = a;
            below[i] = b;
            ok[i] = sup;
            sumAbove += a;
            sumBelow += b;
            supported += sup;
            // Drops the column leaving the window, so the sums always cover the last m columns.
            if (x - L >= m) {
                const size_t j = size_t(x - m - L);
                sumAbove -= above[j];
                sumBelow -= below[j];
                supported -= ok[j];
            }
            if (x - L + 1 >= m && breakColumn <= x - m && supported >= 0.75 * m
                && double(sumAbove) / (m * f) >= 192.0 && double(sumBelow) / (m * f) <= 80.0) {
                // Normalised to the 0–1 range; only windows scoring at least 0.65 count, and the
                // best one is kept.
                const double value = double(sumAbove - sumBelow) / (m * f * 255.0);
                if (value >= 0.65)
                    best = std::max(best, value);
            }
        }
        return best;
    };

    std::vector<int> accepted;
    for (const Peak &peak : peaks) {
        const int y = peak.row;
        // Peaks within 2f rows of one already tried are skipped as the same edge.
        if (std::any_of(accepted.begin(), accepted.end(), [&](int a) { return std::abs(a - y) < 2 * f; }))
            continue;
        accepted.push_back(y);
        // Tries the peak row, then its neighbours nearest first, returning the first one with a
        // positive score.
        for (int c : {y, y - 1, y + 1, y - 2, y + 2}) {
            if (c < r0 || c > r1)
                continue;
            const double s = score(c);
            if (s > 0)
                return Result{double(c) / H, s};
        }
        // Gives up after three distinct peaks have failed.
        if (accepted.size() == 3)
            return std::nullopt;
    }
    return std::nullopt;
}
