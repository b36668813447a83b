#pragma once

#include <QImage>
#include <QVideoFrame>

// A video frame as a 32-bit RGB image, converted on the processor (no graphics device needed);
// a null image when the frame cannot be read. Any thread.
QImage videoFrameToImage(const QVideoFrame &frame);
