#pragma once

#include <iosfwd>
#include <string>

#include <boost/system/error_code.hpp>

namespace zq::vornik::lumora::ffmpeg {

// FFmpeg's negative error codes as boost error codes of category "ffmpeg".
const boost::system::error_category& ffmpeg_category();
bool is_ffmpeg_category(const boost::system::error_category& category);

// FFmpeg's text for an error code (at most 63 characters).
std::string ffmpeg_error_string(int code);

// Streams as FFmpeg's text for the code: `out << Error{ret}`.
struct Error {
    int code;
};
std::ostream& operator<<(std::ostream& out, const Error& error);

}  // namespace zq::vornik::lumora::ffmpeg
