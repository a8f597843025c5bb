/*
 * Holds the fixed list that connects a configuration type name to the function that builds its
 * filter and to the name of the filter class. The rows are built at compile time and exposed as a
 * read-only span, so nothing has to be registered at start-up and no initialisation order matters.
 * Two compile-time checks guard the list: every slot must be filled, and the names must rise
 * strictly. A reader of the span can therefore rely on unique, ordered names, but must expect null
 * factories, and factories such as the Cuda ones that return an empty pointer.
 */
#include "factories/module_table.h"

#include <array>

#include "factories/module_factories.h"

namespace zq::vornik::lumora {

namespace {

// Every configuration type name the builder knows, in byte order. A type
// whose filter is not part of the build yet has a null factory, so the
// builder refuses it as an unknown module class. Adding a module means
// defining its create_<Type>_module (declared in factories/module_factories.h)
// and putting it in place of the null pointer of its row.
constexpr std::array<ModuleType, 98> kModuleTable = {{
    // type name            factory                                    filter class
    {"AACWriter",           nullptr /* create_AACWriter_module */,     "AACWriter"},
    {"ADecoder",            create_ADecoder_module, "AVAudioDecoder"},
    {"AEncoder",            create_AEncoder_module, "AVAudioEncoder"},
    {"AVMuxer",             create_AVMuxer_module,                     "AVMuxer"},
    {"AVRenum",             nullptr /* create_AVRenum_module */,       "AVRenum"},
    {"AesHls",              nullptr /* create_AesHls_module */,        "AesHls"},
    {"AudioAnalyse",        nullptr /* create_AudioAnalyse_module */,  "AudioAnalyse"},
    {"AudioFilters",        nullptr /* create_AudioFilters_module */,  "AudioFilters"},
    {"AudioGain",           nullptr /* create_AudioGain_module */,     "AudioGain"},
    {"AudioMute",           nullptr /* create_AudioMute_module */,     "AudioMute"},
    {"AudioResampler",      create_AudioResampler_module, "AudioResampler"},
    {"AudioShaper",         nullptr /* create_AudioShaper_module */,   "AudioShaper"},
    {"AudioTrackSelector",  nullptr /* create_AudioTrackSelector_module */, "AudioTrackSelector"},
    {"BSFilters",           create_BSFilters_module, "BSFilters"},
    {"CudaOverlay",         create_CudaOverlay_module,                 ""},
    {"CudaThumbnail",       create_CudaThumbnail_module,               ""},
    {"CueBlackout",         nullptr /* create_CueBlackout_module */,   "CueBlackout"},
    {"CueExtract",          nullptr /* create_CueExtract_module */,    "CueExtract"},
    {"CueFilter",           nullptr /* create_CueFilter_module */,     "CueFilter"},
    {"DDecoder",            nullptr /* create_DDecoder_module */,      "AVDataDecoder"},
    {"DashServer",          nullptr /* create_DashServer_module */,    "DashSrv"},
    {"Demuxer",             create_Demuxer_module,                     "MetaDemuxer"},
    {"DropCache",           nullptr /* create_DropCache_module */,     "DropCache"},
    {"DtmfDetector",        nullptr /* create_DtmfDetector_module */,  "DtmfDetector"},
    {"DtmfSpecify",         nullptr /* create_DtmfSpecify_module */,   "DtmfSpecify"},
    {"EncoderMetrics",      nullptr /* create_EncoderMetrics_module */, "EncoderMetrics"},
    {"Evergreen",           nullptr /* create_Evergreen_module */,     "Evergreen"},
    {"FakeSDI",             create_FakeSDI_module,       "FakeSDI"},
    {"FileDemuxer",         create_FileDemuxer_module,   "FileDemuxer"},
    {"FileHlsSaver",        nullptr /* create_FileHlsSaver_module */,  "FileHlsSaver"},
    {"FileReader",          create_FileReader_module,    "FileReader"},
    {"FileWriter",          create_FileWriter_module,    "FileWriter"},
    {"FillGap",             nullptr /* create_FillGap_module */,       "FillGap"},
    {"FilterComplex",       nullptr /* create_FilterComplex_module */, "FilterComplex"},
    {"FilterStream",        nullptr /* create_FilterStream_module */,  "FilterStream"},
    {"FixSubTimestamp",     nullptr /* create_FixSubTimestamp_module */, "FixSubTimestamp"},
    {"ForceStreams",        nullptr /* create_ForceStreams_module */,  "ForceStreams"},
    {"FragmentSrv",         nullptr /* create_HlsServer_module */,     "FragmentSrv"},
    {"FragmentsMapSaver",   nullptr /* create_FragmentsMapSaver_module */, "FragmentsMapSaver"},
    {"HWDecoder",           nullptr /* create_HWDecoder_module */,     "HWVideoDecoder"},
    {"HWEncoder",           nullptr /* create_HWEncoder_module */,     "HWVideoEncoder"},
    {"HWImageResampler",    nullptr /* create_HWImageResampler_module */, "HWImageResampler"},
    {"HWOpaqueDecoder",     nullptr /* create_HWOpaqueDecoder_module */, "HWOpaqueVideoDecoder"},
    {"HWOpaqueEncoder",     nullptr /* create_HWOpaqueEncoder_module */, "HWOpaqueVideoEncoder"},
    {"HlsControl",          nullptr /* create_HlsControl_module */,    "HlsControl"},
    {"HlsKeyFeed",          nullptr /* create_HlsKeyFeed_module */,    "HlsKeySimple"},
    {"HlsServer",           nullptr /* create_HlsServer_module */,     "FragmentSrv"},
    {"HlsSubSaver",         nullptr /* create_HlsSubSaver_module */,   "HlsSubSaver"},
    {"HlsTable",            nullptr /* create_HlsTable_module */,      "HlsTable"},
    {"HlsWriter",           nullptr /* create_HlsWriter_module */,     "HlsWriter"},
    {"ImageResampler",      create_ImageResampler_module, "ImageResampler"},
    {"Logger",              nullptr /* create_Logger_module */,        "Logger"},
    {"M3U8Maker",           nullptr /* create_M3U8Maker_module */,     "M3U8Maker"},
    {"MergeChannels",       nullptr /* create_MergeChannels_module */, "MergeChannels"},
    {"MetaDemuxer",         create_MetaDemuxer_module,                 "MetaDemuxer"},
    {"MonoChecker",         nullptr /* create_MonoChecker_module */,   "MonoChecker"},
    {"MpegTsServer",        nullptr /* create_MpegTsServer_module */,  "TsServerFilter"},
    {"OrderPacket",         nullptr /* create_OrderPacket_module */,   "_OrderPacket"},
    {"Overlay",             nullptr /* create_Overlay_module */,       "StreamsOverlay"},
    {"PNGOverlay",          nullptr /* create_PNGOverlay_module */,    "Overlay"},
    {"PacketBuffer",        nullptr /* create_PacketBuffer_module */,  "PacketBuffer"},
    {"PbReader",            create_PbReader_module,                    "PbReader"},
    {"PbWriter",            create_PbWriter_module,                    "PBWriter"},
    {"PicDemuxer",          create_PicDemuxer_module,    "AVPicDemuxer"},
    {"RemoveOverflow",      nullptr /* create_RemoveOverflow_module */, "RemoveOverflow"},
    {"RtmpBroadcaster",     nullptr /* create_RtmpServer_module */,    "RtmpBroadcaster"},
    {"RtmpServer",          nullptr /* create_RtmpServer_module */,    "RtmpBroadcaster"},
    {"SCTEInject",          nullptr /* create_SCTEInject_module */,    "SCTEInject"},
    {"SCTEInsert",          nullptr /* create_SCTEInsert_module */,    "SCTEInsert"},
    {"SDecoder",            nullptr /* create_SDecoder_module */,      "AVSubtitleDecoder"},
    {"SEncoder",            nullptr /* create_SEncoder_module */,      "AVSubtitleEncoder"},
    {"SceneDetector",       nullptr /* create_SceneDetector_module */, "SceneDetector"},
    {"ScheduledBlackout",   nullptr /* create_ScheduledBlackout_module */, "ScheduledBlackout"},
    {"ScteScheduled",       nullptr /* create_ScteScheduled_module */, "ScteScheduled"},
    {"Shaper",              nullptr /* create_Shaper_module */,        "Shaper"},
    {"ShiftStreams",        nullptr /* create_ShiftStreams_module */,  "ShiftStreams"},
    {"ShiftTimestamps",     nullptr /* create_ShiftTimestamps_module */, "ShiftTimestamps"},
    {"Shuffler",            nullptr /* create_Shuffler_module */,      "Shuffler"},
    {"SimpleDemuxer",       create_SimpleDemuxer_module,               "AVDemuxer"},
    {"SocketReader",        create_SocketReader_module,                "SocketReader"},
    {"SubOverlay",          nullptr /* create_SubOverlay_module */,    "SubOverlay"},
    {"Switch",              nullptr /* create_Switch_module */,        "Switch"},
    {"SyncGop",             nullptr /* create_SyncGop_module */,       "SyncGop"},
    {"SyncStreams",         nullptr /* create_SyncStreams_module */,   "SyncStreams"},
    {"TSNormalizer",        nullptr /* create_TSNormalizer_module */,  "TSNormalizer"},
    {"TestDrop",            nullptr /* create_TestDrop_module */,      "TestDrop"},
    {"TestMangleStream",    nullptr /* create_TestMangleStream_module */, "TestMangleStream"},
    {"TestShift",           nullptr /* create_TestShift_module */,     "TestShift"},
    {"Thread",              create_Thread_module,        "ThreadRunner"},
    {"TimeOut",             nullptr /* create_Timeout_module */,       "Timeout"},
    {"Timeout",             nullptr /* create_Timeout_module */,       "Timeout"},
    {"VDecoder",            create_VDecoder_module,      "AVVideoDecoder"},
    {"VEncoder",            create_VEncoder_module,      "AVVideoEncoder"},
    {"VTTWriter",           nullptr /* create_VTTWriter_module */,     "VTTWriter"},
    {"VideoFilter",         nullptr /* create_VideoFilter_module */,   "VideoFilter"},
    {"VideoFilters",        nullptr /* create_VideoFilters_module */,  "VideoFilters"},
    {"Widevine",            nullptr /* create_Widevine_module */,      "Widevine"},
    {"_OrderPacket",        nullptr /* create__OrderPacket_module */,  "OrderPacket"},
}};

// The array's size is written by hand. Too many rows for it do not compile, but too few would
// leave the slots at the end value-initialised, with an empty name and a null factory. Unfilled
// slots are always the last ones, so testing the last row is enough. Adding a type therefore means
// raising 98 to 99 along with the new row; raising the number alone stops the build here, with a
// message that names the cause. Filling in the factory of an existing row leaves the size as it
// is.
static_assert(kModuleTable.back().name.size() > 0, "every row of the table is filled in");

// Being constexpr, this can run inside the static_assert below, so the check costs nothing at run
// time. It has to stand after the table it reads and before the assertion that calls it.
constexpr bool sorted_by_name() {
  // Starts at 1 because each step looks back at row i - 1: the first step compares AACWriter with
  // ADecoder, and the last compares Widevine with _OrderPacket.
  for (size_t i = 1; i < kModuleTable.size(); ++i) {
    // Strictly less is required, so two equal names fail as well as two in the wrong order.
    // Comparing neighbours is enough, since the order carries over from pair to pair. The
    // comparison goes by character code, not by dictionary: capitals come before small letters, so
    // AVRenum precedes AesHls ('V' before 'e') and TimeOut precedes Timeout. The underscore comes
    // after the capitals, which puts _OrderPacket last. A name that is the beginning of another
    // comes first, as with VideoFilter and VideoFilters.
    if (!(kModuleTable[i - 1].name < kModuleTable[i].name)) return false;
  }
  return true;
}
// A misplaced or repeated row stops the build instead of surfacing as a failed lookup at run time.
// For example, moving AesHls above AVRenum, as a sort that ignores letter case would, makes the
// function return false. Changing a type name can also require moving its row.
static_assert(sorted_by_name(), "keep the module table sorted and free of duplicates");

}  // namespace

// The span points straight at the table and copies nothing. The table has static storage, so the
// span and references to its rows stay valid for the whole run, and callers do not own or free
// them. The rows are const, so concurrent reads need no lock. A null factory is an ordinary value
// in this list and must be tested before it is called.
std::span<const ModuleType> module_table() noexcept { return kModuleTable; }

}  // namespace zq::vornik::lumora
