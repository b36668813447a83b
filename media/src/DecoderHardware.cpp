#include "media/DecoderHardware.h"

#include "MediaLog.h"

#include <QJsonObject>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <dlfcn.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

using namespace pawsel::media_detail;

namespace {

using DeviceCreate = int (*)(AVBufferRef **, enum AVHWDeviceType, const char *, AVDictionary *, int);

std::atomic<bool> g_forced{false};
std::atomic<int> g_passedOn{0};
std::atomic<int> g_refused{0};
// One log line per device type and outcome: the backend asks again at every clip it opens.
std::atomic<std::uint64_t> g_loggedRefused{0};
std::atomic<std::uint64_t> g_loggedPassedOn{0};

// FFmpeg's own entry point, found past this executable in the lookup order (the program links
// libavutil, so it is in the global scope).
DeviceCreate ffmpegDeviceCreate()
{
    static const DeviceCreate next = reinterpret_cast<DeviceCreate>(dlsym(RTLD_NEXT, "av_hwdevice_ctx_create"));
    return next;
}

bool firstTime(std::atomic<std::uint64_t> &logged, AVHWDeviceType type)
{
    const int index = static_cast<int>(type);
    if (index < 0 || index >= 64)
        return false;
    const std::uint64_t bit = std::uint64_t{1} << index;
    return (logged.fetch_or(bit) & bit) == 0;
}

QString typeName(AVHWDeviceType type)
{
    const char *name = av_hwdevice_get_type_name(type);
    return name ? QString::fromLatin1(name) : QString::number(static_cast<int>(type));
}

} // namespace

// Bound by the media backend's plugin in place of FFmpeg's (the executable exports it).
extern "C" __attribute__((visibility("default"))) int av_hwdevice_ctx_create(AVBufferRef **device,
                                                                              enum AVHWDeviceType type,
                                                                              const char *name,
                                                                              AVDictionary *options, int flags)
{
    if (g_forced.load()) {
        g_refused.fetch_add(1);
        if (device)
            *device = nullptr;
        if (firstTime(g_loggedRefused, type))
            qCInfo(mediaLog()).noquote()
                << eventLine(QStringLiteral("decoder_hardware_refused"), {{QStringLiteral("device"), typeName(type)}});
        return AVERROR(ENOSYS);
    }
    g_passedOn.fetch_add(1);
    const DeviceCreate next = ffmpegDeviceCreate();
    const int result = next ? next(device, type, name, options, flags) : AVERROR(ENOSYS);
    if (firstTime(g_loggedPassedOn, type))
        qCInfo(mediaLog()).noquote() << eventLine(QStringLiteral("decoder_hardware_device"),
                                                  {{QStringLiteral("device"), typeName(type)},
                                                   {QStringLiteral("opened"), result >= 0}});
    return result;
}

namespace DecoderHardware {

void forceSoftwareDecoding(bool forced)
{
    g_forced.store(forced);
}

bool softwareDecodingForced()
{
    return g_forced.load();
}

DeviceRequests deviceRequests()
{
    return {g_passedOn.load(), g_refused.load()};
}

bool interceptsDeviceRequests()
{
    // What a dynamically loaded library binds to: the first definition in the global scope.
    return reinterpret_cast<void *>(dlsym(RTLD_DEFAULT, "av_hwdevice_ctx_create"))
           == reinterpret_cast<void *>(&av_hwdevice_ctx_create);
}

} // namespace DecoderHardware
