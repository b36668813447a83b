#pragma once

// Waits until a window has swapped no frame for quietMs (a frame in flight when its cause went
// away may still land on a loaded machine), then forgets the frames counted so far.

#include <FrameCounter.h>

#include <QElapsedTimer>
#include <QTest>

inline void settleFrames(FrameCounter &frames, int quietMs = 300)
{
    QElapsedTimer timer;
    timer.start();
    do {
        frames.clear();
        QTest::qWait(quietMs);
    } while (!frames.isEmpty() && timer.elapsed() < 10000);
    frames.clear();
}
