#pragma once

namespace DecoderThreads {

// Processors the video decoders count when they choose their number of decoding threads.
// Qt's FFmpeg media backend opens every decoder with an automatic thread count (one worker per
// processor and more), which for the pet's small clips gives each pipeline about nine idle
// workers with their stacks and frame buffers. With one processor counted each decoder decodes
// on its own thread without frame-threading workers: the program's clips (the pet's 512x256, the
// splash's 720x960) decode far faster than they play, and no frame is handed between threads.
inline constexpr int ProgramDecoderCpus = 1;

// Makes FFmpeg count `cpus` processors from now on. Call once at start-up, before any media
// object exists: decoders opened earlier keep their threads.
void limitDecoderCpus(int cpus);

// What FFmpeg counts now.
int decoderCpus();

} // namespace DecoderThreads
