#pragma once

#include <QString>
#include <QVideoFrame>

#include <algorithm>
#include <climits>
#include <cmath>

// Small helpers shared by the media code.
namespace pawsel::media_detail {

// Rounds half away from zero. Values beyond the range of int are limited to it, and a value
// that is not a number gives 0, so no conversion overflows.
inline int roundHalfAway(double v)
{
    if (std::isnan(v))
        return 0;
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    return int(std::clamp(r, double(INT_MIN), double(INT_MAX)));
}

// The file-name part of a path or address written with "/" or "\" separators.
inline QString fileNamePart(const QString &path)
{
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return cut >= 0 ? path.mid(cut + 1) : path;
}

// Maps a frame for reading unless its buffer is already mapped (a mapping is shared by every
// handle of the buffer, so a frame counts as mapped only when its bytes are visible), and on
// leaving unmaps only what it mapped itself: a frame that arrived mapped stays mapped.
class ScopedFrameMap
{
public:
    explicit ScopedFrameMap(QVideoFrame &frame)
        : m_frame(frame)
    {
        if (m_frame.isMapped() && m_frame.mappedBytes(0) > 0)
            m_readable = true;
        else
            m_readable = m_mappedHere = m_frame.map(QVideoFrame::ReadOnly);
    }
    ~ScopedFrameMap()
    {
        if (m_mappedHere)
            m_frame.unmap();
    }
    ScopedFrameMap(const ScopedFrameMap &) = delete;
    ScopedFrameMap &operator=(const ScopedFrameMap &) = delete;

    bool readable() const { return m_readable; }

private:
    QVideoFrame &m_frame;
    bool m_readable = false;
    bool m_mappedHere = false;
};

} // namespace pawsel::media_detail
