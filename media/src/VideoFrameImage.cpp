/*
 * Converts a video frame to an RGB32 image.
 */
#include <media/VideoFrameImage.h>

#include "FrameToImage.h"

QImage videoFrameToImage(const QVideoFrame &frame)
{
    return pawsel::media_detail::frameToRgb32(frame);
}
