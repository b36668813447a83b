#pragma once

#include <QtGlobal>

namespace pawsel::media_detail {

// The timing rules of the envelope pass, which must see every frame of a clip: frames follow one
// another from the clip's start with no gap and no step back, and the clip counts as read through
// only when its last frame reaches its declared duration. Times of frames are in microseconds,
// durations in milliseconds; "within" means within 2 ms.
class EnvelopeFrameTimeline
{
public:
    static constexpr qint64 MaxClipDurationMs = 30000;
    static constexpr qint64 FrameSlackUs = 2000;

    // A clip of this duration may be analysed at all.
    static bool durationAcceptable(qint64 durationMs) { return durationMs >= 1 && durationMs <= MaxClipDurationMs; }

    // Takes the next frame; false (for good) when it starts before or at the previous frame's
    // start, ends before it starts, or starts more than the slack after the previous frame's end
    // (the first frame: after the clip's start).
    bool accept(qint64 startUs, qint64 endUs)
    {
        if (m_broken || startUs < 0 || startUs <= m_lastStart || endUs <= startUs
            || startUs > m_lastEnd + FrameSlackUs) {
            m_broken = true;
            return false;
        }
        m_lastStart = startUs;
        m_lastEnd = endUs;
        return true;
    }

    // At least one frame was taken, none was refused, and the last one ends within the slack of
    // the clip's (acceptable) duration.
    bool readThrough(qint64 durationMs) const
    {
        return !m_broken && m_lastStart >= 0 && durationAcceptable(durationMs)
            && m_lastEnd + FrameSlackUs >= durationMs * 1000;
    }

    bool broken() const { return m_broken; }

private:
    qint64 m_lastStart = -1;
    qint64 m_lastEnd = 0;
    bool m_broken = false;
};

} // namespace pawsel::media_detail
