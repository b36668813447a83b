#pragma once

#include <QPointF>

// Detects noticeable cursor movement: the reference point moves only when a sample lies more than
// the threshold away from it, so slow drifts are reported once they add up.
class PetPointerMotionTracker
{
public:
    // A threshold that is not above 0 (NaN included) becomes 0.
    explicit PetPointerMotionTracker(double threshold = 3.0);

    void reset(const QPointF &point);
    // True when point lies more than the threshold from the reference point (which then moves
    // there). The first sample only becomes the reference. A non-finite sample is ignored.
    bool observe(const QPointF &point);

    double threshold() const { return m_threshold; }
    QPointF referencePoint() const { return m_referencePoint; }
    bool hasReference() const { return m_hasReference; }

private:
    double m_threshold;
    QPointF m_referencePoint;
    bool m_hasReference = false;
};
