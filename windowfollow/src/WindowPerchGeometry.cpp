/*
 * Checks and compares the pet's look and reach poses, whose bounds are fractions of the pet's
 * extent. It derives how far below the pet's bottom the window edge should sit, in pixels, from a
 * pose's support line when that line is reliable. It also gives the union envelope of both poses,
 * aligned to the offset actually shown. Geometry marked not present is always valid and falls back
 * to defaults.
 */
#include <windowfollow/WindowPerchGeometry.h>

#include <windowfollow/FuzzyGeometry.h>

#include <cmath>

namespace {

bool poseBoundsValid(const QRectF &bounds)
{
    // The bounds must be a valid rectangle inside the unit square, because they are fractions of
    // the pet's extent.
    return windowfollow::validRect(bounds) && QRectF(0, 0, 1, 1).contains(bounds);
}

bool samePose(const WindowPerchGeometry::Pose &a, const WindowPerchGeometry::Pose &b)
{
    return windowfollow::fuzzyEqual(a.bounds, b.bounds) && a.supportLine == b.supportLine
        && a.supportScore == b.supportScore;
}

} // namespace

bool WindowPerchGeometry::valid() const
{
    // Absent geometry is valid, since every user falls back to defaults when it is absent.
    if (!present)
        return true;
    return poseBoundsValid(look.bounds) && poseBoundsValid(reach.bounds);
}

bool WindowPerchGeometry::reliableSupport(const Pose &pose)
{
    // The support line must lie strictly between 0 and 1 and within the pose's vertical span, and
    // the score must be finite and between 0.65 and 1.
    if (!pose.supportLine || !pose.supportScore)
        return false;
    const double line = *pose.supportLine;
    const double score = *pose.supportScore;
    if (!std::isfinite(line) || line <= 0 || line >= 1)
        return false;
    if (line < pose.bounds.top() || line > pose.bounds.top() + pose.bounds.height())
        return false;
    return std::isfinite(score) && score >= 0.65 && score <= 1;
}

double WindowPerchGeometry::perchOffset(const Pose &pose, double extent) const
{
    // The part of the pet below the support line hangs past the window edge. For example, a line
    // of 0.8 with an extent of 200 gives an offset of 40.
    if (present && reliableSupport(pose))
        return (1 - *pose.supportLine) * extent;
    return DefaultPerchOffset;
}

QRectF WindowPerchGeometry::envelope(const QRectF &fallback, double extent) const
{
    if (!present)
        return fallback;
    const double shown = shownPerchOffset(extent);
    // Each pose is shifted by the difference between its own offset and the shown offset. The
    // difference is divided by extent to stay in unit coordinates, so the union covers both poses
    // as actually drawn.
    const QRectF lookRect = look.bounds.translated(0, (perchOffset(look, extent) - shown) / extent);
    const QRectF reachRect = reach.bounds.translated(0, (perchOffset(reach, extent) - shown) / extent);
    return lookRect | reachRect;
}

bool WindowPerchGeometry::operator==(const WindowPerchGeometry &other) const
{
    // Pose bounds compare fuzzily, while the support line and score optionals must match exactly.
    return present == other.present && analyzed == other.analyzed && reaching == other.reaching
        && samePose(look, other.look) && samePose(reach, other.reach);
}
