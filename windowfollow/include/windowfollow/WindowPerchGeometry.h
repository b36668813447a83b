#pragma once

#include <QRectF>

#include <optional>

// Where the pet's body is inside the two perch clips (look and reach), normalised to the clip
// frame, and the line it sits on. A plain value handed to the placement, follower and schedule.
struct WindowPerchGeometry
{
    struct Pose
    {
        QRectF bounds{0, 0, 1, 1};
        std::optional<double> supportLine;
        std::optional<double> supportScore;
    };

    static constexpr double DefaultPerchOffset = 65.0;

    bool present = false;
    bool analyzed = false;
    bool reaching = false;
    Pose look;
    Pose reach;

    bool valid() const;
    // The area of both poses, seen from the window of the shown pose; the fallback when absent.
    QRectF envelope(const QRectF &fallback, double extent) const;

    const Pose &shownPose() const { return reaching ? reach : look; }
    // How far the pet window's top lies below (target top - extent) for this pose.
    double perchOffset(const Pose &pose, double extent) const;
    double shownPerchOffset(double extent) const { return perchOffset(shownPose(), extent); }
    // A support line the pet can be seated on: present, finite, strictly inside (0, 1), within
    // the pose's vertical span, with a finite score in [0.65, 1].
    static bool reliableSupport(const Pose &pose);

    // Member by member: flags and numbers exactly, rectangles fuzzily, absent equals only absent.
    bool operator==(const WindowPerchGeometry &other) const;
};
