#pragma once

class AnimationVisibleBounds;

// White-box access for the tests of the visible-bounds service: a worker kept busy stands for a
// decoder stuck in a read, which shutting down must not wait for without limit.
struct VisibleBoundsTestAccess
{
    static void setShutdownWait(AnimationVisibleBounds &service, int milliseconds);
    // Occupies the worker thread for the given time (only once the worker exists).
    static bool stallWorker(AnimationVisibleBounds &service, int milliseconds);
    // Whether a job is running or waiting for the worker.
    static bool busy(const AnimationVisibleBounds &service);
    // Frames the worker was handed for running jobs: all of them, and those that came after their
    // job had been cancelled (or superseded).
    static int framesHandled(const AnimationVisibleBounds &service);
    static int framesAfterCancel(const AnimationVisibleBounds &service);
    // Waits for workers that shutting down had to leave behind.
    static bool waitForAbandonedWorkers(int milliseconds);
};
