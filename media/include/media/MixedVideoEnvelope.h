#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>

#include <optional>

// The visible envelope of side-by-side frames (colour left, alpha matte right): the union over
// frames of the rectangle holding every pixel whose alpha is above 0, normalised to the alpha
// half (x and width as fractions of its width, y and height of the frame height). Any thread.
struct MixedVideoEnvelope
{
    // What one frame looks like row by row, for the support-line detector.
    struct Profile
    {
        QList<int> rowCounts; // per row: alpha-half pixels with alpha >= 128
        QRect tightBounds;    // box of the pixels with alpha > 8; null when none
    };

    bool failed = false;
    QRectF rect;

    // Adds one frame; false (and failed from then on) for a null image, an odd width, a width
    // under 4 or over 4096, a height under 2 or over 2048, or no visible pixel unless allowEmpty.
    bool addFrame(const QImage &frame, bool allowEmpty, Profile *profile = nullptr);
};

// Finds the row on which the pet stands: solid alpha above, nearly transparent alpha below,
// across most of the pet's width.
class AlphaSupportLine
{
public:
    struct Result
    {
        double position = 0;   // row / frame height, strictly between 0 and 1
        double confidence = 0; // 0.65 to 1
    };

    static std::optional<Result> detect(const QImage &frame, const MixedVideoEnvelope::Profile &profile);
};
