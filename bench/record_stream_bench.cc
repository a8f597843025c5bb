// Records and bytes per second through the record stream writer and reader,
// beside protobuf's own serialise and parse of the same records, so that the
// cost of framing, reassembly and message making shows against the floor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "messages/channel.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"
#include "proto/mediaproto.pb.h"
#include "transport/pb_reader.h"
#include "transport/pb_writer.h"
#include "transport/record_framing.h"

namespace {

using namespace zq::vornik::lumora;

// Compares the record stream writer and reader with protobuf handling the same kind of records.
// Writer and reader are driven directly on the benchmark thread, without queues: packets are
// dispatched into the writer, and bytes are fed into the reader. Both read benchmarks take their
// input from written_stream(), which runs the writer once ahead of the timing. Each benchmark
// reports records and bytes, so framing and message building show up as the gap between a pair.
// This is the number of packets in one pass.
constexpr int kRecords = 256;

command::StreamInfoPtr make_stream() {
    const command::ChannelPtr channel(new command::ChannelImpl("bench"));
    return new command::VideoStreamInfoImpl(channel, "v", "h264", 500000, {1, 90000}, "", 1280, 720, {25, 1}, {1, 1},
                                            AV_PIX_FMT_YUV420P);
}

std::vector<MessagePtr> make_packets(const command::StreamInfoPtr& stream, std::size_t payload) {
    std::vector<MessagePtr> packets;
    for (int i = 0; i < kRecords; ++i) {
        // At a 90 kHz time base, 3600 ticks are 40 ms, matching the 25 fps of the stream, and the
        // offset of 7200 is two frames. The flag is set on packets 0, 25, 50 and so on, once per
        // second of stream time.
        boost::intrusive_ptr<command::MediaPacketImpl> packet(
            new command::MediaPacketImpl(stream, payload, i * 3600, i % 25 == 0, 7200));
        // With 256 records the index just fits a byte, so every packet gets a fill value of its
        // own.
        std::fill(packet->mutable_data(), packet->mutable_data() + payload, static_cast<std::uint8_t>(i));
        packets.push_back(packet);
    }
    return packets;
}

// The writer's output for the packets, as one byte stream.
std::string written_stream(std::size_t payload) {
    const auto stream = make_stream();
    auto writer = boost::make_shared<PBWriter>();
    std::string bytes;
    // The lambda appends to a local by reference, and the string is returned as soon as the loop
    // ends. That relies on dispatch() running the writer to completion on this thread. The cast
    // relies on the writer emitting nothing but DumbData.
    writer->output_signal().connect([&](const MessageBase* message) {
        const auto data = static_cast<const command::DumbData*>(message)->data();
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    });
    for (const auto& packet : make_packets(stream, payload)) packet->dispatch(writer.get());
    return bytes;
}

void BM_Writer(benchmark::State& state) {
    const auto stream = make_stream();
    const auto packets = make_packets(stream, static_cast<std::size_t>(state.range(0)));
    // One writer serves all iterations, so its construction is not timed. Bytes are summed from
    // what it really emits, framing included.
    auto writer = boost::make_shared<PBWriter>();
    std::size_t bytes = 0;
    writer->output_signal().connect(
        [&](const MessageBase* message) { bytes += static_cast<const command::DumbData*>(message)->data().size(); });
    for (auto _ : state) {
        for (const auto& packet : packets) packet->dispatch(writer.get());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ProtobufSerialize(benchmark::State& state) {
    mediaproto::Msg msg;
    msg.set_type(mediaproto::Msg::MediaPacket);
    auto* packet = msg.mutable_mediapacket();
    packet->set_stream_id(0);
    packet->set_dts(3600);
    packet->set_pts_offset(7200);
    packet->set_frametype(mediaproto::P);
    // The payload is put into the message once, ahead of the loop, so only encoding is repeated.
    // The writer benchmark, by contrast, goes through 256 different packets.
    packet->set_data(std::string(static_cast<std::size_t>(state.range(0)), 'x'));
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            const auto record = encode_record(msg);
            bytes += record.size;
            // Makes the compiler treat the encoded bytes as used, so that the work cannot be
            // dropped.
            benchmark::DoNotOptimize(record.bytes.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The first argument is the payload size, the second the number of bytes per feed() call.
void BM_Reader(benchmark::State& state) {
    const std::string bytes = written_stream(static_cast<std::size_t>(state.range(0)));
    const auto chunk = static_cast<std::size_t>(state.range(1));
    std::size_t emitted = 0;
    for (auto _ : state) {
        // Each pass needs a reader with no leftover state; building and connecting it is kept off
        // the clock.
        state.PauseTiming();
        auto reader = boost::make_shared<PbReader>();
        reader->output_signal().connect([&](const MessageBase*) { ++emitted; });
        state.ResumeTiming();
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        // The last chunk is cut to what remains: 10000 bytes in chunks of 4096 go in as 4096, 4096
        // and 1808. A chunk of 1 << 30 exceeds even 256 records of 64 KiB, so the whole stream
        // goes in at once.
        for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
            reader->feed(data + offset, std::min(chunk, bytes.size() - offset));
        }
        state.PauseTiming();
        // Destroyed by hand while the clock is stopped; left to the end of the scope, its teardown
        // would be timed.
        reader.reset();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(emitted);
    // Counts the 256 packets put in, whereas BM_ProtobufParse counts every record body found in
    // the stream.
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// Protobuf's own parse of the very same record bodies: the floor under the
// reader.
void BM_ProtobufParse(benchmark::State& state) {
    const std::string bytes = written_stream(static_cast<std::size_t>(state.range(0)));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::vector<std::pair<std::size_t, std::uint32_t>> bodies;
    // Finds the record bodies before timing starts. A body of 1330 bytes moves the offset on by
    // 1330 plus the prefix, to the next length field. The offsets point into bytes, which must
    // stay unchanged.
    for (std::size_t offset = 0; offset < bytes.size();) {
        const std::uint32_t length = read_record_length(data + offset);
        bodies.emplace_back(offset + kRecordPrefixSize, length);
        offset += kRecordPrefixSize + length;
    }
    // Reused for all records: ParseFromArray() clears the message first, and protobuf can keep its
    // allocated memory between parses.
    mediaproto::Msg msg;
    for (auto _ : state) {
        for (const auto& [offset, length] : bodies) {
            msg.ParseFromArray(data + offset, static_cast<int>(length));
            benchmark::DoNotOptimize(msg.mediapacket().data().size());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bodies.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// Payload sizes: a 7-packet TS burst and a large video frame.
BENCHMARK(BM_Writer)->Arg(1316)->Arg(65536);
// The same payload sizes as the writer, so that each result has its counterpart.
BENCHMARK(BM_ProtobufSerialize)->Arg(1316)->Arg(65536);
// Whole stream in one chunk, and in socket-sized reads that cut records.
BENCHMARK(BM_Reader)->Args({1316, 1 << 30})->Args({1316, 4096})->Args({65536, 1 << 30})->Args({65536, 4096});
BENCHMARK(BM_ProtobufParse)->Arg(1316)->Arg(65536);

}  // namespace
