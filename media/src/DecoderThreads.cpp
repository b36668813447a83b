/*
 * Wraps libavutil's processor count; a limit of zero or less is ignored and leaves the count as it
 * was.
 */
#include "media/DecoderThreads.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace DecoderThreads {

void limitDecoderCpus(int cpus)
{
    if (cpus > 0)
        av_cpu_force_count(cpus);
}

int decoderCpus()
{
    return av_cpu_count();
}

} // namespace DecoderThreads
