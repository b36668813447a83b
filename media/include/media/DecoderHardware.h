#pragma once

namespace DecoderHardware {

// Software video decoding for the whole process.
//
// The FFmpeg media backend of this Qt asks FFmpeg for a hardware device of every type the codec
// offers (VAAPI, VDPAU, CUDA, ...) each time it opens a clip, and it reads no setting that turns
// this off (QT_FFMPEG_DECODING_HW_DEVICE_TYPES, which the compatibility switch also sets, is read
// only by later releases). The program answers those requests itself: it provides FFmpeg's device
// creation entry point in its own executable, which the backend's plugin binds to ahead of
// FFmpeg's, and passes each request on unless software decoding is forced. A refused request
// fails the way a missing device does, and the backend decodes on the processor.
//
// Call once at start-up, before any media object exists. Settable again later (tests do), but a
// decoder that already opened a device keeps it.
void forceSoftwareDecoding(bool forced);
bool softwareDecodingForced();

// The hardware device requests seen in this process so far.
struct DeviceRequests
{
    int passedOn = 0; // handed to FFmpeg (whatever it answered)
    int refused = 0;  // answered "no device" because software decoding is forced
};
DeviceRequests deviceRequests();

// Whether the backend's requests reach this layer at all (the executable exports the entry point;
// a process that does not gets FFmpeg's own and this layer sees nothing).
bool interceptsDeviceRequests();

} // namespace DecoderHardware
