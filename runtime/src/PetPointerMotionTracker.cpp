/*
 * Reports pointer motion only when a point lands more than the threshold away from a reference
 * point, which then moves to it. The first finite point only sets the reference; observe ignores
 * non-finite points, while reset with one clears the reference.
 */
#include <runtime/PetPointerMotionTracker.h>

#include <QLineF>

#include <cmath>

PetPointerMotionTracker::PetPointerMotionTracker(double threshold) : m_threshold(threshold > 0 ? threshold : 0.0) {}

void PetPointerMotionTracker::reset(const QPointF &point)
{
    if (!std::isfinite(point.x()) || !std::isfinite(point.y())) {
        m_hasReference = false;
        return;
    }
    m_referencePoint = point;
    m_hasReference = true;
}

bool PetPointerMotionTracker::observe(const QPointF &point)
{
    if (!std::isfinite(point.x()) || !std::isfinite(point.y()))
        return false;
    if (!m_hasReference) {
        m_referencePoint = point;
        m_hasReference = true;
        return false;
    }
    if (QLineF(point, m_referencePoint).length() <= m_threshold)
        return false;
    m_referencePoint = point;
    return true;
}
