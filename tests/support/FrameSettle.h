#pragma once

// Waits until a window has swapped no frame for a while (a frame in flight when its cause went
// away may still land on a loaded machine), then forgets the frames counted so far.

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

inline void settleFrames(QSignalSpy &frames)
{
    QElapsedTimer timer;
    timer.start();
    do {
        frames.clear();
        QTest::qWait(300);
    } while (!frames.isEmpty() && timer.elapsed() < 10000);
    frames.clear();
}
