/*
 * Presents FFmpeg's error codes through boost's error_category interface and as stream output.
 * Both ways end in ffmpeg_error_string, which takes the text from av_strerror.
 */
#include "support/ffmpeg_error.h"

#include <cstring>
#include <ostream>

extern "C" {
#include <libavutil/error.h>
}

namespace zq::vornik::lumora::ffmpeg {

namespace {

class ffmpeg_category_class : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "ffmpeg"; }
    std::string message(int code) const override { return ffmpeg_error_string(code); }
};

}  // namespace

const boost::system::error_category& ffmpeg_category() {
    static const ffmpeg_category_class category;
    return category;
}

bool is_ffmpeg_category(const boost::system::error_category& category) {
    // Compares names and not addresses, so another instance of a category called "ffmpeg" counts
    // too.
    return std::strcmp(category.name(), "ffmpeg") == 0;
}

std::string ffmpeg_error_string(int code) {
    char text[64] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
    return out << ffmpeg_error_string(error.code);
}

}  // namespace zq::vornik::lumora::ffmpeg
