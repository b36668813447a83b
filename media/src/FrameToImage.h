#pragma once

#include <QImage>
#include <QVideoFrame>

namespace pawsel::media_detail {

// Converts a video frame to a 32-bit RGB image on the processor, honouring its pixel format and
// colour range; a null image when the frame cannot be read.
QImage frameToRgb32(const QVideoFrame &frame);

} // namespace pawsel::media_detail
