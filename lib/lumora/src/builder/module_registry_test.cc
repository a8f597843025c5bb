/*
 * Checks the module registry against a list of type names kept by hand. The tests cover the
 * contents of the table, the prefix rule that picks a type for a given text, the factory that
 * follows from the type, and the filter class noted for it. Factories may be null in a build
 * without the filter, so the tests compare pointers instead of demanding one for each type.
 */
#include "builder/module_registry.h"

#include <set>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

namespace zq::vornik::lumora {
namespace {

// This list is independent of the table, so a type added, removed or renamed there has to be
// repeated here, together with the two counts of 98. The order is free, since the names are
// compared as sets.
const std::vector<std::string> kAllTypeNames = {
    "_OrderPacket", "AACWriter",
    // processing types
    "ADecoder", "AEncoder", "AVRenum", "AudioAnalyse", "AudioFilters", "AudioGain", "AudioMute",
    "AudioResampler", "AudioShaper", "AudioTrackSelector", "BSFilters", "CudaOverlay",
    "CudaThumbnail", "CueBlackout", "CueExtract", "CueFilter", "DDecoder", "DropCache",
    "DtmfDetector", "DtmfSpecify", "EncoderMetrics", "FillGap", "FilterComplex", "FilterStream",
    "FixSubTimestamp", "ForceStreams", "HWDecoder", "HWEncoder", "HWImageResampler",
    "HWOpaqueDecoder", "HWOpaqueEncoder", "ImageResampler", "Logger", "MergeChannels",
    "MonoChecker", "OrderPacket", "Overlay", "PNGOverlay", "PacketBuffer", "RemoveOverflow",
    "SCTEInject", "SCTEInsert", "SDecoder", "SEncoder", "SceneDetector", "ScheduledBlackout",
    "ScteScheduled", "Shaper", "ShiftStreams", "ShiftTimestamps", "Shuffler", "SubOverlay",
    "Switch", "SyncGop", "SyncStreams", "TSNormalizer", "TestDrop", "TestMangleStream",
    "TestShift", "Thread", "TimeOut", "Timeout", "VDecoder", "VEncoder", "VideoFilter",
    "VideoFilters",
    // input, output and server types
    "AVMuxer", "AesHls", "DashServer", "Demuxer", "Evergreen", "FakeSDI", "FileDemuxer",
    "FileHlsSaver", "FileReader", "FileWriter", "FragmentSrv", "FragmentsMapSaver", "HlsControl",
    "HlsKeyFeed", "HlsServer", "HlsSubSaver", "HlsTable", "HlsWriter", "M3U8Maker", "MetaDemuxer",
    "MpegTsServer", "PbReader", "PbWriter", "PicDemuxer", "RtmpBroadcaster", "RtmpServer",
    "SimpleDemuxer", "SocketReader", "VTTWriter", "Widevine"};

// Gives a missing type a printable form, so that hits and misses can be compared as strings in the
// same case table.
std::string matched(const std::string& name) {
  const ModuleType* type = find_module_type(name);
  return type == nullptr ? "<none>" : std::string(type->name);
}

TEST(ModuleRegistry, TableHoldsExactlyTheTypeNames) {
  ASSERT_EQ(kAllTypeNames.size(), 98u);
  std::set<std::string> expected(kAllTypeNames.begin(), kAllTypeNames.end());
  std::set<std::string> listed;
  for (const ModuleType& type : module_types()) listed.emplace(type.name);
  EXPECT_EQ(listed, expected);
  // A set drops duplicates, so a name entered twice in the table would show in this count and not
  // in the comparison above.
  EXPECT_EQ(module_types().size(), 98u);
}

TEST(ModuleRegistry, EveryNameMatchesItselfAndWithAnySuffix) {
  for (const std::string& name : kAllTypeNames) {
    EXPECT_EQ(matched(name), name);
    EXPECT_EQ(matched(name + "#720"), name);
    EXPECT_EQ(matched(name + "#"), name);
    // "VideoFilter" followed by an "s" is the other type.
    if (name != "VideoFilter") {
      // For VideoFilters the text becomes "VideoFilterss2", which both VideoFilter and
      // VideoFilters begin; the longer name has to win.
      EXPECT_EQ(matched(name + "s2"), name);
    }
  }
}

TEST(ModuleRegistry, MatchingRule) {
  struct Case {
    const char* given;
    const char* expected;
  };
  // The type's name must begin the given text, not the other way round, so "Demux" does not find
  // Demuxer. Case and leading spaces count: "TimeOUT" is neither TimeOut nor Timeout.
  // "VideoFilterS" falls back to VideoFilter because of its capital S, while "VideoFiltersX"
  // begins with both names and the 12 characters of VideoFilters beat the 11 of VideoFilter.
  const Case cases[] = {
      {"", "<none>"},
      {"A", "<none>"},
      {"Demux", "<none>"},
      {"HlsServ", "<none>"},
      {"AACWrite", "<none>"},
      {"aacwriter", "<none>"},
      {"AACWRITER", "<none>"},
      {" AACWriter", "<none>"},
      {"TimeOUT", "<none>"},
      {"OrderPacke", "<none>"},
      {"AACWriter7", "AACWriter"},
      {"AACWriter#eng", "AACWriter"},
      {"Demuxer1", "Demuxer"},
      {"Demuxer#main", "Demuxer"},
      {"VideoFilter", "VideoFilter"},
      {"VideoFilter2", "VideoFilter"},
      {"VideoFilterS", "VideoFilter"},
      {"VideoFilters", "VideoFilters"},
      {"VideoFilters2", "VideoFilters"},
      {"VideoFiltersX", "VideoFilters"},
      {"_OrderPacket", "_OrderPacket"},
      {"OrderPacket", "OrderPacket"},
      {"MetaDemuxer", "MetaDemuxer"},
      {"TimeOut", "TimeOut"},
      {"Timeout", "Timeout"},
  };
  for (const Case& c : cases) EXPECT_EQ(matched(c.given), c.expected) << "given \"" << c.given << "\"";
}

TEST(ModuleRegistry, FactoryFollowsTheMatchedType) {
  EXPECT_EQ(find_module_factory(""), nullptr);
  EXPECT_EQ(find_module_factory("NoSuchType"), nullptr);
  for (const ModuleType& type : module_types()) {
    // The expected value is the table's own entry, which may be null, so the check also holds for
    // types that are not built.
    EXPECT_EQ(find_module_factory(std::string(type.name)), type.factory) << type.name;
    EXPECT_EQ(find_module_factory(std::string(type.name) + "#x"), type.factory) << type.name;
  }
}

TEST(ModuleRegistry, SharedFactoriesAndFilterClasses) {
  struct Case {
    const char* name;
    const char* filter_class;
  };
  // The class often differs from the type name. _OrderPacket and OrderPacket are crossed, each
  // naming the other as its class, and the rows keep that crossing in place.
  const Case cases[] = {
      {"_OrderPacket", "OrderPacket"},   {"OrderPacket", "_OrderPacket"},
      {"PNGOverlay", "Overlay"},         {"Overlay", "StreamsOverlay"},
      {"Demuxer", "MetaDemuxer"},        {"MetaDemuxer", "MetaDemuxer"},
      {"SimpleDemuxer", "AVDemuxer"},    {"PicDemuxer", "AVPicDemuxer"},
      {"Thread", "ThreadRunner"},        {"HlsServer", "FragmentSrv"},
      {"FragmentSrv", "FragmentSrv"},    {"RtmpServer", "RtmpBroadcaster"},
      {"RtmpBroadcaster", "RtmpBroadcaster"},
      {"Timeout", "Timeout"},            {"TimeOut", "Timeout"},
      {"HlsKeyFeed", "HlsKeySimple"},    {"MpegTsServer", "TsServerFilter"},
      {"DashServer", "DashSrv"},         {"PbWriter", "PBWriter"},
      {"ADecoder", "AVAudioDecoder"},    {"AEncoder", "AVAudioEncoder"},
      {"VDecoder", "AVVideoDecoder"},    {"VEncoder", "AVVideoEncoder"},
      {"SDecoder", "AVSubtitleDecoder"}, {"SEncoder", "AVSubtitleEncoder"},
      {"DDecoder", "AVDataDecoder"},     {"HWDecoder", "HWVideoDecoder"},
      {"HWEncoder", "HWVideoEncoder"},   {"HWOpaqueDecoder", "HWOpaqueVideoDecoder"},
      {"HWOpaqueEncoder", "HWOpaqueVideoEncoder"},
      {"AudioGain", "AudioGain"},        {"HlsWriter", "HlsWriter"},
  };
  // Each name in the cases must be registered, as the result is dereferenced directly.
  for (const Case& c : cases) EXPECT_EQ(find_module_type(c.name)->filter_class, c.filter_class) << c.name;

  // The two spellings of one type build identical modules.
  EXPECT_EQ(find_module_factory("HlsServer"), find_module_factory("FragmentSrv"));
  // Two null factories compare equal too, so these checks also pass when the shared filter is not
  // built.
  EXPECT_EQ(find_module_factory("RtmpServer"), find_module_factory("RtmpBroadcaster"));
  EXPECT_EQ(find_module_factory("Timeout"), find_module_factory("TimeOut"));
  // Two factories of one class are still two factories.
  const ModuleFactory demuxer = find_module_factory("Demuxer");
  const ModuleFactory meta = find_module_factory("MetaDemuxer");
  // Null is let through first, because in a build with neither filter both pointers would be null
  // and so equal.
  EXPECT_TRUE(demuxer == nullptr || demuxer != meta);
}

// These types are known and have a factory, but the factory returns an empty pointer. That differs
// from an unknown type, whose factory is null, and connect_modules has a separate fatal message
// for it.
TEST(ModuleRegistry, CudaTypesHaveFactoriesThatMakeNoFilter) {
  // ModuleArgs holds references, so the node and both strings are named locals that outlive the
  // factory calls.
  boost::property_tree::ptree node;
  node.put("class", "CudaOverlay");
  const std::string argument = "x";
  const std::string name = "CudaOverlay#x";
  for (const char* type : {"CudaOverlay", "CudaThumbnail"}) {
    const ModuleFactory factory = find_module_factory(type);
    ASSERT_NE(factory, nullptr) << type;
    EXPECT_FALSE(factory(ModuleArgs{node, argument, name})) << type;
  }
  EXPECT_NE(find_module_factory("CudaOverlay"), find_module_factory("CudaThumbnail"));
}

}  // namespace
}  // namespace zq::vornik::lumora
