#pragma once

#include <string>

struct AVBufferRef;

namespace zq::vornik::lumora {

// The process-wide hardware device context of a hardware type (an FFmpeg
// hwaccel name such as "vaapi"), created on first use and kept until the
// process ends. The device string takes part only in that first creation.
// The result is borrowed: a caller that keeps it takes its own reference
// (av_buffer_ref). Throws std::runtime_error when FFmpeg does not know the
// type or cannot open the device.
AVBufferRef* get_hw_device_context(const std::string& type, const std::string& device);

namespace ffmpeg {

// Owns one reference to a hardware device context.
class HWDeviceWrapper {
public:
    HWDeviceWrapper(const std::string& type, const std::string& device);
    ~HWDeviceWrapper();
    HWDeviceWrapper(const HWDeviceWrapper&) = delete;
    HWDeviceWrapper& operator=(const HWDeviceWrapper&) = delete;

    AVBufferRef* context() const { return context_; }

private:
    AVBufferRef* context_ = nullptr;
};

}  // namespace ffmpeg
}  // namespace zq::vornik::lumora
