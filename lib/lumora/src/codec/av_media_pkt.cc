#include "codec/av_media_pkt.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include <boost/pool/singleton_pool.hpp>

extern "C" {
#include <libavcodec/packet.h>
}

namespace zq::vornik::lumora {

namespace {

constexpr std::size_t kBlockSize =
    (sizeof(AVMediaPkt) + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);

std::atomic<std::size_t> pool_chunks{0};
std::atomic<std::size_t> pool_bytes{0};
std::atomic<std::size_t> pool_last_chunk_bytes{0};

// The system allocator behind the pool, counting what it hands out so the
// pool's memory can be reported.
struct CountingAllocator {
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;

    static char* malloc(size_type bytes) {
        char* chunk = static_cast<char*>(std::malloc(bytes));
        if (chunk) {
            pool_chunks.fetch_add(1);
            pool_bytes.fetch_add(bytes);
            pool_last_chunk_bytes.store(bytes);
        }
        return chunk;
    }
    static void free(char* chunk) { std::free(chunk); }
};

struct AVMediaPktPoolTag {};

// First chunk 32 blocks, each next one twice the last, without bound.
using Pool = boost::singleton_pool<AVMediaPktPoolTag, kBlockSize, CountingAllocator, std::mutex,
                                   32, 0>;

}  // namespace

void* AVMediaPkt::operator new(std::size_t) {
    void* block = Pool::malloc();
    if (!block) throw std::bad_alloc();
    return block;
}

void AVMediaPkt::operator delete(void* block) {
    if (block) Pool::free(block);
}

AVMediaPkt::AVMediaPkt() : packet(av_packet_alloc()) {
    if (!packet) throw std::bad_alloc();
}

AVMediaPkt::~AVMediaPkt() {
    av_packet_free(&packet);
    stream_info.reset();
}

std::int64_t AVMediaPkt::dts() const { return packet->dts; }

command::Bytes AVMediaPkt::data() const {
    return {packet->data, static_cast<std::size_t>(packet->size > 0 ? packet->size : 0)};
}

std::uint32_t AVMediaPkt::duration() const {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(packet->duration));
}

std::int64_t AVMediaPkt::pts_offset() const {
    // Wrapping, so a missing timestamp gives the plain difference instead of
    // undefined behaviour.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(packet->pts) -
                                     static_cast<std::uint64_t>(packet->dts));
}

bool AVMediaPkt::is_keyframe() const { return (packet->flags & AV_PKT_FLAG_KEY) != 0; }

namespace details {

PacketPoolUsage av_media_pkt_pool_usage() {
    // A chunk of n blocks also carries the pool's own link and size fields,
    // which the integer division drops.
    return {pool_chunks.load(), pool_bytes.load() / kBlockSize,
            pool_last_chunk_bytes.load() / kBlockSize};
}

}  // namespace details

}  // namespace zq::vornik::lumora
