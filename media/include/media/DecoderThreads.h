#pragma once

namespace DecoderThreads {

// Processors the video decoders count when they choose their number of decoding threads.
// Qt's FFmpeg media backend opens every decoder with an automatic thread count (one worker per
// processor and more), which for the pet's small clips gives each pipeline about nine idle
// workers with their stacks and frame buffers; two keep up with a clip at its full rate.
inline constexpr int ProgramDecoderCpus = 2;

// Makes FFmpeg count `cpus` processors from now on. Call once at start-up, before any media
// object exists: decoders opened earlier keep their threads.
void limitDecoderCpus(int cpus);

// What FFmpeg counts now.
int decoderCpus();

} // namespace DecoderThreads
