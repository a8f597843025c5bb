#include "codec/codec_support.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include "codec/ffmpeg_owners.h"
#include "utility/logger.h"

namespace zq::vornik::lumora::codec {

static utility::logger::Group log_group("ffmpeg");

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

AVBufferRef* hw_device(const std::string& type, const char* device) {
    static std::mutex mutex;
    static std::map<std::string, BufferPtr> devices;
    std::lock_guard lock(mutex);
    if (auto found = devices.find(type); found != devices.end()) {
        ULOG_INFO(log_group) << "Use stored HWDeviceContext " << type;
        return found->second.get();
    }
    const AVHWDeviceType kind = av_hwdevice_find_type_by_name(type.c_str());
    if (kind == AV_HWDEVICE_TYPE_NONE) throw std::runtime_error("Unknown HW device type " + type);
    AVBufferRef* created = nullptr;
    if (const int result = av_hwdevice_ctx_create(&created, kind, device, nullptr, 0); result < 0)
        throw std::runtime_error("Cannot create HW device " + type + " (" + error_text(result) + ")");
    ULOG_INFO(log_group) << "Create new HWDeviceContext " << type;
    return devices.emplace(type, BufferPtr(created)).first->second.get();
}

void fatal_exit(unsigned seconds) {
    utility::logger::flush();
    sleep(seconds);
    _exit(1);
}

}  // namespace zq::vornik::lumora::codec
