/*
 * Checks the protobuf reader and writer factories through the module registry. The reader's
 * channel name and limits are read back from its getters, and one record is fed in to show that
 * the name reaches the output. Other cases cover defaults, a limit that is no number, and a writer
 * given a key it does not use.
 */
#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>
#include <boost/property_tree/ptree.hpp>

#include "builder/module_registry.h"
#include "transport/pb_reader.h"
#include "transport/pb_writer.h"
#include "transport/testing/record_stream.h"

namespace zq::vornik::lumora {
namespace {

// Returns null after recording a failure when the type is not registered, so callers check the
// cast result before using it.
boost::shared_ptr<Filter> make(const std::string& type, const boost::property_tree::ptree& node) {
    const ModuleFactory factory = find_module_factory(type);
    EXPECT_NE(factory, nullptr) << type;
    if (factory == nullptr) return {};
    const std::string argument;
    const std::string name = "m";
    return factory(ModuleArgs{node, argument, name});
}

TEST(TransportFactoriesTest, ReaderTakesItsChannelAndLimitsFromTheNode) {
    boost::property_tree::ptree node;
    node.put("channel", "forced");
    node.put("max_record_size", 4096);
    node.put("max_stream_id", 7);
    const auto reader = boost::dynamic_pointer_cast<PbReader>(make("PbReader", node));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->channel_name(), std::optional<std::string>("forced"));
    EXPECT_EQ(reader->max_record_size(), 4096u);
    EXPECT_EQ(reader->max_stream_id(), 7u);

    // The imposed name is what a Start record is announced under.
    std::vector<MessagePtr> out;
    // The signal passes a raw pointer; wrapping it in a MessagePtr keeps the message alive for the
    // checks after feed() returns.
    reader->output_signal().connect([&](const MessageBase* message) { out.emplace_back(message); });
    testing::Bytes stream;
    testing::append_record(stream, testing::start_msg("sent"));
    // Feeding the reader directly, not through post(), means the announcement has already arrived
    // when the call returns.
    reader->feed(stream.data(), stream.size());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(dynamic_cast<const command::Channel&>(*out[0]).name(), "forced");
}

// An empty channel counts as absent, so no name is imposed and the streams keep the one they were
// sent with.
TEST(TransportFactoriesTest, ReaderDefaultsWithoutKeysOrWithAnEmptyChannel) {
    boost::property_tree::ptree node;
    node.put("channel", "");
    const auto reader = boost::dynamic_pointer_cast<PbReader>(make("PbReader", node));
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->channel_name());
    EXPECT_EQ(reader->max_record_size(), RecordReassembler::kDefaultMaxBody);
    EXPECT_EQ(reader->max_stream_id(), kDefaultMaxStreamId);
}

// A limit that is present but unreadable throws, where a quiet fallback would hide the typing
// error.
TEST(TransportFactoriesTest, ReaderRefusesALimitThatIsNoNumber) {
    boost::property_tree::ptree node;
    node.put("max_record_size", "big");
    EXPECT_THROW(make("PbReader", node), boost::property_tree::ptree_bad_data);
}

TEST(TransportFactoriesTest, WriterReadsNoKeys) {
    boost::property_tree::ptree node;
    node.put("channel", "ignored");
    EXPECT_TRUE(boost::dynamic_pointer_cast<PBWriter>(make("PbWriter", node)));
}

}  // namespace
}  // namespace zq::vornik::lumora
