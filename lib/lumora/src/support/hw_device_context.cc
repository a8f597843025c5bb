/*
 * Opens FFmpeg hardware devices and shares them across the process through a cache keyed by type
 * name. A request looks in the cache under its mutex and, on a miss, builds a wrapper whose
 * constructor opens the device or throws. The cache owns the wrappers and callers get a bare
 * pointer.
 */
#include "support/hw_device_context.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
}

#include "support/ffmpeg_error.h"
#include "utility/logger.h"

namespace zq::vornik::lumora {

namespace {

utility::logger::Group log_group("ffmpeg");

struct DeviceCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<ffmpeg::HWDeviceWrapper>> devices;
};

DeviceCache& cache() {
    // Allocated once and not deleted, so the cached contexts stay valid even while static
    // destructors run at exit.
    static DeviceCache* const instance = new DeviceCache;
    return *instance;
}

}  // namespace

namespace ffmpeg {

HWDeviceWrapper::HWDeviceWrapper(const std::string& type, const std::string& device) {
    const AVHWDeviceType hw_type = av_hwdevice_find_type_by_name(type.c_str());
    if (hw_type == AV_HWDEVICE_TYPE_NONE) {
        ULOG_WARNING(log_group) << "Can't find HWDevice type " << type;
        throw std::runtime_error("Can't find HWDevice for hwaccel " + type);
    }
    const int error = av_hwdevice_ctx_create(&context_, hw_type, device.c_str(), nullptr, 0);
    if (error < 0) {
        const std::string text = ffmpeg_error_string(error);
        ULOG_WARNING(log_group) << "Can't create HWDeviceContext type " << type << " (" << text << ")";
        throw std::runtime_error("Can't create HWDeviceContext " + type + " (" + text + ")");
    }
}

// Drops just this wrapper's reference; a device that others hold references to lives on.
HWDeviceWrapper::~HWDeviceWrapper() { av_buffer_unref(&context_); }

}  // namespace ffmpeg

AVBufferRef* get_hw_device_context(const std::string& type, const std::string& device) {
    DeviceCache& devices = cache();
    // Held during creation too, so two simultaneous first requests cannot both open the device.
    std::lock_guard lock(devices.mutex);
    if (const auto found = devices.devices.find(type); found != devices.devices.end()) {
        ULOG_INFO(log_group) << "Use stored HWDeviceContext " << type;
        return found->second->context();
    }
    ULOG_INFO(log_group) << "Create new HWDeviceContext " << type;
    // If the constructor throws, nothing has been stored yet and the next request tries again.
    auto made = std::make_shared<ffmpeg::HWDeviceWrapper>(type, device);
    AVBufferRef* context = made->context();
    devices.devices.emplace(type, std::move(made));
    return context;
}

}  // namespace zq::vornik::lumora
