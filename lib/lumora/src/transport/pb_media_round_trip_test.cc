// A coded video stream made by a real FFmpeg encoder goes through the writer
// into a file, is read back from the file in socket-sized pieces by the
// reader, and a real decoder opened only from what the reader emitted
// decodes every picture.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "messages/channel.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"
#include "support/ffmpeg_utils.h"
#include "transport/pb_reader.h"
#include "transport/pb_writer.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

// av_packet_free takes the address of a pointer and nulls it, so the by-value parameter serves as
// the variable it clears.
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using CodecContext = ffmpeg::CodecContextPtr;
using Frame = ffmpeg::FramePtr;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// Twelve pictures with a group size of 4 give several groups, and the brightest luma, 16 + 11 * 16
// = 192, still fits a byte.
constexpr int kPictures = 12;

class PbMediaRoundTripTest : public ::testing::Test {
protected:
    // Encodes kPictures small pictures with FFmpeg's MPEG-4 part 2 encoder,
    // with the codec configuration in a global header.
    void SetUp() override {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        ASSERT_NE(codec, nullptr);
        CodecContext encoder(avcodec_alloc_context3(codec));
        encoder->width = 64;
        encoder->height = 48;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = {1, 25};
        encoder->framerate = {25, 1};
        // Groups of at most four pictures put both key and non-key packets into the stream, so the
        // is_keyframe comparison sees both values.
        encoder->gop_size = 4;
        // Without B pictures the coded order equals the display order.
        encoder->max_b_frames = 0;
        // Moves the codec configuration into extradata, so the decoder has to get it from the
        // stream description and the test notices if it is lost on the way.
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ASSERT_EQ(avcodec_open2(encoder.get(), codec, nullptr), 0);
        ASSERT_GT(encoder->extradata_size, 0);

        parameters_ = avcodec_parameters_alloc();
        // Must follow avcodec_open2, which fills in the extradata that is copied here.
        ASSERT_EQ(avcodec_parameters_from_context(parameters_, encoder.get()), 0);
        channel_ = new command::ChannelImpl("main");
        stream_ = new command::VideoStreamInfoImpl(
            channel_, "video", "mpeg4", 0, {1, 25},
            std::string(reinterpret_cast<const char*>(encoder->extradata), encoder->extradata_size), 64, 48, {25, 1},
            {1, 1}, AV_PIX_FMT_YUV420P, {}, parameters_);

        Frame frame(av_frame_alloc());
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = 64;
        frame->height = 48;
        ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
        Packet packet(av_packet_alloc());
        // The extra round, with i equal to kPictures, sends a null frame, which tells the encoder
        // to flush what it still holds.
        for (int i = 0; i <= kPictures; ++i) {
            AVFrame* input = nullptr;
            if (i < kPictures) {
                // The encoder may still hold a reference to the buffers of the previous picture;
                // this gives the frame buffers of its own before they are overwritten.
                ASSERT_EQ(av_frame_make_writable(frame.get()), 0);
                for (int plane = 0; plane < 3; ++plane) {
                    // In 4:2:0 each chroma plane has half the height and half the width: 24 rows
                    // of 32 bytes against 48 rows of 64 for luma.
                    const int rows = plane == 0 ? 48 : 24;
                    for (int y = 0; y < rows; ++y) {
                        // Rows are addressed through linesize, which may exceed the visible width
                        // because of alignment. Luma rises by 16 with each picture, from 16 to
                        // 192, while chroma stays at the neutral 128.
                        std::fill_n(frame->data[plane] + y * frame->linesize[plane], plane == 0 ? 64 : 32,
                                    static_cast<uint8_t>(plane == 0 ? 16 + i * 16 : 128));
                    }
                }
                frame->pts = i;
                input = frame.get();
            }
            ASSERT_EQ(avcodec_send_frame(encoder.get(), input), 0);
            // One frame may yield no packet or several, so the loop runs until the encoder has
            // nothing more to give.
            while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
                // The payload is copied into a message of its own, because the AVPacket is
                // unreferenced and reused for the next one.
                boost::intrusive_ptr<command::MediaPacketImpl> copy(new command::MediaPacketImpl(
                    stream_, static_cast<std::uint64_t>(packet->size), packet->dts,
                    (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->pts - packet->dts));
                std::copy_n(packet->data, packet->size, copy->mutable_data());
                packets_.push_back(copy);
                av_packet_unref(packet.get());
            }
        }
        // Catches an encoder that stopped early, since the receive loop ends on errors too.
        ASSERT_EQ(packets_.size(), static_cast<std::size_t>(kPictures));
    }

    void TearDown() override { avcodec_parameters_free(&parameters_); }

    AVCodecParameters* parameters_ = nullptr;
    command::ChannelPtr channel_;
    command::StreamInfoPtr stream_;
    std::vector<command::MediaPacketPtr> packets_;
};

TEST_F(PbMediaRoundTripTest, DecoderOpensFromTheReadBackDescriptionAndDecodesEveryPicture) {
    utility::testing::TempDir dir;
    const std::string path = dir.file("stream.pb");
    {
        // The writer is attached late: it sees packets only.
        auto writer = boost::make_shared<PBWriter>();
        // Closed at the end of this block, which flushes the remaining bytes before the file is
        // opened for reading.
        std::ofstream file(path, std::ios::binary);
        writer->output_signal().connect([&](const MessageBase* message) {
            const auto bytes = static_cast<const command::DumbData*>(message)->data();
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        });
        for (const auto& packet : packets_) packet->dispatch(writer.get());
    }

    auto reader = boost::make_shared<PbReader>();
    std::vector<MessagePtr> got;
    // Each emitted message is kept by a counted pointer, so descriptions and packets outlive the
    // signal call and can be examined afterwards.
    reader->output_signal().connect([&](const MessageBase* message) { got.emplace_back(message); });
    std::ifstream file(path, std::ios::binary);
    std::vector<char> buffer(4096);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read is usually short, so gcount gives the true size. If the file length is a
        // multiple of 4096 the count is 0, which feed ignores.
        reader->feed(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(file.gcount()));
    }
    // The two extra messages are the channel and the stream description, which the writer must
    // have derived from the packets, the only messages it was given.
    ASSERT_EQ(got.size(), 2 + packets_.size());

    const auto* view = dynamic_cast<const command::VideoStreamInfo*>(got[1].get());
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->codec_parameters(), nullptr);
    // The decoder is chosen from the name that came back, so a damaged codec name fails here.
    const AVCodec* codec = avcodec_find_decoder_by_name(view->codec().c_str());
    ASSERT_NE(codec, nullptr) << view->codec();
    CodecContext decoder(avcodec_alloc_context3(codec));
    ASSERT_GE(avcodec_parameters_to_context(decoder.get(), view->codec_parameters()), 0);
    // Equal sizes show that the global header came through before the decoder is opened with it.
    ASSERT_EQ(decoder->extradata_size, parameters_->extradata_size);
    ASSERT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);

    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    int decoded = 0;
    // No luma sample is negative, so -1 marks that no picture has been decoded yet.
    int first_luma = -1;
    // Takes out all finished pictures after each packet, which keeps the decoder ready to accept
    // the next one.
    const auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            EXPECT_EQ(frame->width, 64);
            EXPECT_EQ(frame->height, 48);
            if (first_luma < 0) first_luma = frame->data[0][0];
            ++decoded;
            av_frame_unref(frame.get());
        }
    };
    // Packets start at index 2, after the channel and the description, so got[i] corresponds to
    // packets_[i - 2].
    for (std::size_t i = 2; i < got.size(); ++i) {
        const auto* read = dynamic_cast<const command::MediaPacket*>(got[i].get());
        ASSERT_NE(read, nullptr);
        // Packets must refer to the very description object that was emitted, not to an equal one.
        EXPECT_EQ(read->stream().get(), view);
        const auto& sent = packets_[i - 2];
        EXPECT_EQ(read->dts(), sent->dts());
        EXPECT_EQ(read->pts_offset(), sent->pts_offset());
        EXPECT_EQ(read->is_keyframe(), sent->is_keyframe());
        const auto data = read->data();
        // The AVPacket only borrows the bytes, which got[i] keeps alive. The cast is needed
        // because its data pointer is not const.
        packet->data = const_cast<std::uint8_t*>(data.data());
        packet->size = static_cast<int>(data.size());
        packet->dts = read->dts();
        packet->pts = read->dts() + read->pts_offset();
        ASSERT_EQ(avcodec_send_packet(decoder.get(), packet.get()), 0);
        drain();
    }
    // A null packet ends the input and makes the decoder release pictures it was still holding
    // back.
    ASSERT_EQ(avcodec_send_packet(decoder.get(), nullptr), 0);
    drain();
    EXPECT_EQ(decoded, kPictures);
    // The first picture was filled with luma 16; lossy coding keeps it close.
    EXPECT_NEAR(first_luma, 16, 4);
}

}  // namespace
}  // namespace zq::vornik::lumora
