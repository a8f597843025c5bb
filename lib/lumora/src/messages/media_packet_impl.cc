/*
 * Manages the memory of packets that own their payload. The objects come from a mutex-guarded pool
 * of fixed-size blocks, while the payload is a separate zeroed FFmpeg allocation. Subtitle packets
 * also free what the AVSubtitle in their payload points to.
 */
#include "messages/media_packet_impl.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>

#include <boost/pool/singleton_pool.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace zq::vornik::lumora::command {

namespace {

struct PacketPoolTag {};
// One block has to fit either class, since both are served by the same pool.
constexpr std::size_t kBlockSize = std::max(sizeof(MediaPacketImpl), sizeof(SubtitlePacket));
using PacketPool = boost::singleton_pool<PacketPoolTag, kBlockSize,
                                         boost::default_user_allocator_new_delete, std::mutex, 32, 0>;

}  // namespace

std::size_t packet_pool_block_size() { return kBlockSize; }

// Subclasses of other units may be larger than a block; they use the
// general allocator.
void* MediaPacketImpl::operator new(std::size_t size) {
    if (size > kBlockSize) return ::operator new(size);
    void* block = PacketPool::malloc();
    // The pool reports exhaustion with a null pointer, whereas operator new has to throw.
    if (!block) throw std::bad_alloc();
    return block;
}

void MediaPacketImpl::operator delete(void* block, std::size_t size) {
    if (!block) return;
    // The virtual destructor makes size that of the real object, so this test picks the same
    // allocator as operator new did.
    if (size > kBlockSize)
        ::operator delete(block);
    else
        PacketPool::free(block);
}

MediaPacketImpl::MediaPacketImpl(StreamInfoPtr stream, std::uint64_t size, std::int64_t dts,
                                 bool keyframe, std::int64_t pts_offset)
    : dts_(dts),
      pts_offset_(pts_offset),
      stream_(std::move(stream)),
      data_(size <= SIZE_MAX - kPadding ? static_cast<std::uint8_t*>(av_mallocz(size + kPadding))
                                        : nullptr),
      size_(size),
      keyframe_(keyframe) {
    // Also reached when size + kPadding would wrap around. The destructor does not run after this
    // throw, but the stream handle is released as a member.
    if (!data_) throw std::bad_alloc();
}

MediaPacketImpl::~MediaPacketImpl() { av_free(data_); }

SubtitlePacket::SubtitlePacket(StreamInfoPtr stream, std::uint64_t size, std::int64_t dts)
    : MediaPacketImpl(std::move(stream), size, dts, false, 0) {}

// Runs before the base destructor frees the buffer, so the AVSubtitle can still be read here. The
// buffer must therefore hold at least sizeof(AVSubtitle) bytes; left zero-filled, it has no rects
// to free.
SubtitlePacket::~SubtitlePacket() { avsubtitle_free(reinterpret_cast<AVSubtitle*>(mutable_data())); }

}  // namespace zq::vornik::lumora::command
