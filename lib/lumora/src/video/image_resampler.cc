/*
 * Turns the raw pictures of one video stream into pictures of another size, crop or pixel format.
 * The first video picture makes handler call set_up, which reads the options, builds context_ and
 * sends the channel and the new stream description ahead of any picture. After that each video
 * picture goes through fits_source, and is then either wrapped in a DelegatePacket or redrawn by
 * convert with the scaler held in context_. The end of the source stream is sent on in the name of
 * context_.
 */
#include "video/image_resampler.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "messages/media_packet_impl.h"
#include "support/ffmpeg_init.h"
#include "utility/logger.h"
#include "video/delegate_packet.h"

namespace zq::vornik::lumora {

static utility::logger::Group log_group("imageresampler");

namespace {

using Ratio = boost::rational<int>;

std::ostream& print_ratio(std::ostream& out, const Ratio& ratio) {
    return out << ratio.numerator() << '/' << ratio.denominator();
}

// Gives a ratio its own stream operator for log lines, without defining one for boost's type.
struct RatioText {
    Ratio ratio;
};
std::ostream& operator<<(std::ostream& out, const RatioText& text) { return print_ratio(out, text.ratio); }

// Sizes and crops read loosely: text that is not a number is 0.
int loose_int(const std::string& text) { return std::atoi(text.c_str()); }

// "2:3" gives 2/3 and "6" gives 6/1. Text that is no number or does not fit an int throws from
// std::stoi, and a zero after the colon throws boost::bad_rational.
Ratio parse_sar(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return Ratio(std::stoi(text), 1);
    return Ratio(std::stoi(text.substr(0, colon)), std::stoi(text.substr(colon + 1)));
}

// Null for a stream of another kind. The pointer owns nothing, so it is good only while something
// else holds the stream.
const command::VideoStreamInfo* video_stream_of(const command::FromStream& message) {
    return dynamic_cast<const command::VideoStreamInfo*>(message.stream().get());
}

// Moves the plane starts past the cropped top rows and left columns.
void crop_planes(std::uint8_t* data[4], const int linesize[4], AVPixelFormat format, int top, int left) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc) throw std::runtime_error("av_frame_crop error ");
    // True only when component i lies in plane i, as in yuv420p, because the branch below tells
    // luma from chroma by the plane number.
    bool planes_in_order = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    for (int i = 0; planes_in_order && i < desc->nb_components; ++i)
        planes_in_order = desc->comp[i].plane == i;
    if (planes_in_order) {
        // In 8-bit yuv420p 64 pixels wide, top 8 and left 16 move luma by 8 * 64 + 16 = 528 bytes
        // and each chroma plane by 4 * 32 + 8 = 136.
        data[0] += static_cast<std::ptrdiff_t>(top) * linesize[0] + left;
        for (int plane = 1; plane < 3 && data[plane]; ++plane)
            data[plane] += static_cast<std::ptrdiff_t>(top >> desc->log2_chroma_h) * linesize[plane] +
                           (left >> desc->log2_chroma_w);
        return;
    }
    // Pixels that share a chroma sample cannot be parted by moving a pointer: yuyv422 halves
    // chroma across, so an odd left is refused while any top will do.
    if (top % (1 << desc->log2_chroma_h) != 0 || left % (1 << desc->log2_chroma_w) != 0)
        throw std::runtime_error("av_frame_crop error ");
    int steps[4] = {};
    av_image_fill_max_pixsteps(steps, nullptr, desc);
    data[0] += static_cast<std::ptrdiff_t>(left) * steps[0] + static_cast<std::ptrdiff_t>(top) * linesize[0];
}

}  // namespace

ImageResampler::ImageResampler() {
    // A function-local static, so ffmpeg_init runs once per process, at the first construction,
    // even with several threads.
    static const bool initialised = (ffmpeg::ffmpeg_init(), true);
    (void)initialised;
    ULOG_WARNING(log_group)
        << "ImageResampler module is deprecated and no longer supported. Use VideoFilters module instead";
}

// The destructor body runs before the members are destroyed, so the worker is stopped while
// context_ and options_ still exist.
ImageResampler::~ImageResampler() { stop_worker(); }

void ImageResampler::set_option(const std::string& key, const std::string& value) {
    options_[key] = value;
}

// A bad setting throws before context_ is set and before anything is sent, so the options are kept
// and another picture would start set-up afresh.
void ImageResampler::set_up(const command::VideoStreamInfo* source) {
    // Missing and empty differ: keep_dar, width16 and try_delegate count by presence, so even the
    // value "0" turns them on.
    auto option = [this](const std::string& key) -> std::optional<std::string> {
        const auto found = options_.find(key);
        if (found == options_.end()) return std::nullopt;
        return found->second;
    };
    details::ResampleGeometry out;
    const auto width_text = option("width");
    const auto height_text = option("height");
    out.crop_top = loose_int(option("crop_top").value_or("0"));
    out.crop_bottom = loose_int(option("crop_bottom").value_or("0"));
    out.crop_left = loose_int(option("crop_left").value_or("0"));
    out.crop_right = loose_int(option("crop_right").value_or("0"));
    const std::string colorspace = option("colorspace").value_or("yuv420p");
    out.deinterlace = loose_int(option("deinterlace").value_or("0")) != 0;
    const bool keep_dar = option("keep_dar").has_value();
    out.pix_fmt = av_get_pix_fmt(colorspace.c_str());

    const int source_width = source->width();
    const int source_height = source->height();
    // A negative crop would move the plane starts before the picture.
    if (out.crop_top < 0 || out.crop_bottom < 0 || out.crop_left < 0 || out.crop_right < 0 ||
        out.crop_top + out.crop_bottom >= source_height || out.crop_left + out.crop_right >= source_width)
        throw std::domain_error("crop outside the picture");

    // A zero aspect would make the ratios below zero, so it counts as square pixels.
    const Ratio input_sar = source->aspect().numerator() != 0 ? source->aspect() : Ratio(1, 1);
    const Ratio input_dar = Ratio(source_width, source_height) * input_sar;
    int base_width = source_width;
    int base_height = source_height;
    Ratio target_dar = input_dar;
    // Without keep_dar the shape comes from the cropped picture, with it from the whole one. For
    // 64x48 square pixels cropped by 8 at top and bottom, width 32 gives height 16 without
    // keep_dar (2/1) and 24 with it (4/3).
    if (!keep_dar) {
        base_width = source_width - out.crop_left - out.crop_right;
        base_height = source_height - out.crop_top - out.crop_bottom;
        target_dar = Ratio(base_width, base_height) * input_sar;
    }

    Ratio output_sar(1, 1);
    if (const auto sar = option("sar")) output_sar = *sar == "source" ? source->aspect() : parse_sar(*sar);
    // -16 clears the low four bits and -2 only the lowest, so 40 becomes 32 under the first and
    // stays 40 under the second.
    const int width_mask = option("width16") ? -16 : -2;

    int width = 0;
    int height = 0;
    if (width_text && height_text) {
        width = loose_int(*width_text);
        height = loose_int(*height_text);
        // Both sizes are fixed, so the pixel shape has to give: 4/3 shown in 32x48 needs 4/3 *
        // 48/32 = 2/1. This replaces any "sar" option.
        if (keep_dar) output_sar = target_dar * Ratio(height, width);
    } else if (width_text) {
        width = loose_int(*width_text);
        // The division below is on plain integers, so a zero is turned into the exception a boost
        // ratio would throw.
        if (target_dar.numerator() == 0) throw boost::bad_rational();
        height = static_cast<int>(static_cast<std::int64_t>(width) * target_dar.denominator() /
                                  target_dar.numerator());
    } else if (height_text) {
        height = loose_int(*height_text);
        width = static_cast<int>(static_cast<std::int64_t>(height) * target_dar.numerator() /
                                 target_dar.denominator());
    } else {
        // With no size given, the width alone absorbs the pixel shape: 64 columns of 3:2 pixels
        // become 96.
        width = static_cast<int>(static_cast<std::int64_t>(base_width) * input_sar.numerator() /
                                 input_sar.denominator());
        height = base_height;
    }
    // Rounding comes after the other side has been derived from the unrounded value. It goes
    // downwards, so a negative size stays negative and is caught by the next check.
    width &= width_mask;
    height &= -2;
    if (width < 0 || height < 0) throw std::domain_error("negative picture size");
    out.width = width;
    out.height = height;

    const Ratio effective_sar = output_sar.numerator() != 0 ? output_sar : Ratio(1, 1);
    const Ratio output_dar = Ratio(width, height) * effective_sar;
    ULOG_INFO(log_group) << "old size: " << source_width << "x" << source_height << ", SAR "
                         << RatioText{input_sar} << ", DAR " << RatioText{input_dar} << "; new size "
                         << width << "x" << height << ", SAR " << RatioText{effective_sar} << ", DAR "
                         << RatioText{output_dar};

    const int scaled_width = source_width - out.crop_left - out.crop_right;
    const int scaled_height = source_height - out.crop_top - out.crop_bottom;
    // libswscale aborts the process on a format it cannot handle instead of
    // refusing the context, so those are refused here.
    if (out.pix_fmt == AV_PIX_FMT_NONE || !sws_isSupportedOutput(out.pix_fmt) ||
        !sws_isSupportedInput(source->pix_fmt()))
        throw std::runtime_error("Cannot create sws context: ");
    ffmpeg::SwsContextPtr scaler(sws_getContext(scaled_width, scaled_height, source->pix_fmt(), width,
                                                height, out.pix_fmt, SWS_BICUBIC, nullptr, nullptr,
                                                nullptr));
    // A width of 0 gets this far and ends here, while a height of 0 has already thrown as a zero
    // denominator.
    if (!scaler) throw std::runtime_error("Cannot create sws context: ");
    out.aspect = output_sar;

    const bool same_sar = (output_sar.numerator() == input_sar.numerator() &&
                           output_sar.denominator() == input_sar.denominator()) ||
                          option("try_delegate").has_value();
    // The tolerance lets a width through that only the even rounding changed: 1921x1080 becomes
    // 1920x1080, and the ratios differ by about 0.0009. The height must match exactly.
    const Ratio dar_difference = input_dar - output_dar;
    const bool no_crop = out.crop_top == 0 && out.crop_bottom == 0 && out.crop_left == 0 && out.crop_right == 0;
    if (same_sar && out.pix_fmt == source->pix_fmt() && height == source_height &&
        std::fabs(boost::rational_cast<double>(dar_difference)) < 0.005 && no_crop) {
        // The pictures go out untouched, so the description has to give the source's own size and
        // aspect, not the computed ones.
        out.aspect = source->aspect();
        out.width = source_width;
        out.height = source_height;
        ULOG_INFO(log_group) << "no resampling needed, delegating packets";
        pass_through_ = true;
        scaler.reset();
    }

    // The context holds a reference to the source, so its address cannot be reused by another
    // stream while fits_source and the end handler compare addresses.
    context_ = new details::ImageResamplerContext(name(), source, out, std::move(scaler));
    // default_handler does not forward channels, so the channel is sent here, ahead of the
    // description that refers to it.
    send(MessagePtr(source->channel()));
    send(context_);
    options_.clear();
    options_.rehash(0);
}

bool ImageResampler::fits_source(const command::MediaPacket& packet) const {
    const command::VideoStreamInfo* stream = video_stream_of(packet);
    const command::VideoStreamInfo& source = *context_->source();
    // Another description object is accepted if size and format agree, since the scaler and the
    // crop offsets depend on nothing else in it.
    if (stream != &source &&
        (stream->width() != source.width() || stream->height() != source.height() ||
         stream->pix_fmt() != source.pix_fmt())) {
        ULOG_WARNING(log_group) << name() << ": picture of another video geometry dropped: " << packet;
        return false;
    }
    // Alignment 1 means rows without padding: 64x48 in yuv420p takes 4608 bytes. Longer data is
    // accepted, but shorter data would be read past its end.
    const int picture = av_image_get_buffer_size(source.pix_fmt(), source.width(), source.height(), 1);
    if (picture < 0 || packet.data().size() < static_cast<std::size_t>(picture)) {
        ULOG_WARNING(log_group) << name() << ": picture shorter than " << picture << " bytes dropped: "
                                << packet;
        return false;
    }
    return true;
}

void ImageResampler::convert(const command::MediaPacket& packet) {
    const details::ResampleGeometry& out = context_->geometry();
    const command::VideoStreamInfo& source = *context_->source();
    const int size = av_image_get_buffer_size(out.pix_fmt, out.width, out.height, 1);
    if (size < 0) throw std::runtime_error("Could not allocate AVFrame");
    boost::intrusive_ptr<command::MediaPacketImpl> result(
        new command::MediaPacketImpl(context_, size, packet.dts(), packet.is_keyframe(), 0));

    std::uint8_t* in_data[4] = {};
    int in_linesize[4] = {};
    std::uint8_t* out_data[4] = {};
    int out_linesize[4] = {};
    // The views only point into the packets' buffers: nothing is copied.
    if (av_image_fill_arrays(in_data, in_linesize, packet.data().data(), source.pix_fmt(), source.width(),
                             source.height(), 1) < 0 ||
        av_image_fill_arrays(out_data, out_linesize, result->mutable_data(), out.pix_fmt, out.width,
                             out.height, 1) < 0)
        throw std::runtime_error("Could not allocate AVFrame");
    if (out.crop_top != 0 || out.crop_left != 0)
        crop_planes(in_data, in_linesize, source.pix_fmt(), out.crop_top, out.crop_left);

    // Must equal the source height given to sws_getContext. The bottom crop is made by stopping
    // early, and the right crop by the narrower scaler width.
    const int rows = source.height() - out.crop_top - out.crop_bottom;
    if (sws_scale(context_->scaler(), in_data, in_linesize, 0, rows, out_data, out_linesize) < 0)
        throw std::runtime_error("sws_scale error ");
    send(result);
}

void ImageResampler::handler(const command::MediaPacket* packet) {
    ULOG_DEBUG(log_group) << "handler:" << *packet;
    const command::VideoStreamInfo* stream = video_stream_of(*packet);
    if (!stream) {
        send(MessagePtr(packet));
        return;
    }
    if (!context_) set_up(stream);
    // Needs context_, so it follows set_up. The first picture is checked too: a short one still
    // causes the channel and description to be sent, but no picture.
    if (!fits_source(*packet)) return;
    if (pass_through_) {
        send(MessagePtr(new details::DelegatePacket(packet, context_)));
        return;
    }
    convert(*packet);
}

void ImageResampler::handler(const command::EndOfStream* end) {
    ULOG_NOTICE(log_group) << "handler: " << *end;
    if (!video_stream_of(*end)) {
        send(MessagePtr(end));
        return;
    }
    // An end that comes before the first picture, or names another video stream object, is
    // dropped, since downstream was never told of such a stream.
    if (context_ && end->stream().get() == context_->source().get())
        send(MessagePtr(new command::EndOfStream(context_)));
}

void ImageResampler::default_handler(const MessageBase* message) {
    const auto* stream = dynamic_cast<const command::StreamInfo*>(message);
    // Video descriptions stop here because set_up sends context_ in their place.
    if (stream && !dynamic_cast<const command::VideoStreamInfo*>(stream)) send(MessagePtr(message));
}

}  // namespace zq::vornik::lumora
