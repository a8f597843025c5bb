/*
 * Declares one common function shape for building filters: take a ModuleArgs, return a shared
 * Filter pointer. Because every signature is the same, module_table.cc can store the addresses in
 * one column, and a filter can be chosen at run time by its configuration name. A table row that
 * holds a null pointer names its function only in a comment, so that declaration is not used there
 * and needs no definition for the table to link. An empty returned pointer means that no filter
 * was made.
 */
#pragma once

// The factory of every configuration type, one per type name except where
// two spellings share one (HlsServer/FragmentSrv, RtmpServer/RtmpBroadcaster,
// Timeout/TimeOut). Each is defined beside the factories of its family and
// entered in factories/module_table.cc.

#include "builder/module_args.h"

namespace zq::vornik::lumora {

boost::shared_ptr<Filter> create_AACWriter_module(const ModuleArgs& args);
// The table lists the filter class as AVAudioDecoder, so the type name and the class name differ
// here, as they do for the other decoders and encoders.
boost::shared_ptr<Filter> create_ADecoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AEncoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AVMuxer_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AVRenum_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AesHls_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AudioAnalyse_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AudioFilters_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AudioGain_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AudioMute_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AudioResampler_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AudioShaper_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_AudioTrackSelector_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_BSFilters_module(const ModuleArgs& args);
// Ignores its arguments and returns an empty pointer. Its table row is not null, so finding a
// factory does not prove that a filter will come back; the result must be tested as well.
boost::shared_ptr<Filter> create_CudaOverlay_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_CudaThumbnail_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_CueBlackout_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_CueExtract_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_CueFilter_module(const ModuleArgs& args);
// Listed with the filter class AVDataDecoder.
boost::shared_ptr<Filter> create_DDecoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_DashServer_module(const ModuleArgs& args);
// Takes "uri" as a single value or as a block of several, and makes a MetaDemuxer in both cases.
// It also reads "timeout", "realtime" and "options".
boost::shared_ptr<Filter> create_Demuxer_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_DropCache_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_DtmfDetector_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_DtmfSpecify_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_EncoderMetrics_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_Evergreen_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_FakeSDI_module(const ModuleArgs& args);
// "realtime" is on when absent here, whereas create_Demuxer_module leaves it off.
boost::shared_ptr<Filter> create_FileDemuxer_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_FileHlsSaver_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_FileReader_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_FileWriter_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_FillGap_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_FilterComplex_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_FilterStream_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_FixSubTimestamp_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_ForceStreams_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_FragmentsMapSaver_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_HWDecoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_HWEncoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_HWImageResampler_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_HWOpaqueDecoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_HWOpaqueEncoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_HlsControl_module(const ModuleArgs& args);
// The table gives HlsKeySimple as the filter class, not the type name.
boost::shared_ptr<Filter> create_HlsKeyFeed_module(const ModuleArgs& args);
// Named by the rows HlsServer and FragmentSrv, both with the filter class FragmentSrv.
boost::shared_ptr<Filter> create_HlsServer_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_HlsSubSaver_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_HlsTable_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_HlsWriter_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_ImageResampler_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_Logger_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_M3U8Maker_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_MergeChannels_module(const ModuleArgs& args);
// Makes the same class as create_Demuxer_module but needs the block form of "uri", reads "loop" by
// a narrower set of words, and does not pass on "options".
boost::shared_ptr<Filter> create_MetaDemuxer_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_MonoChecker_module(const ModuleArgs& args);
// Listed with the filter class TsServerFilter.
boost::shared_ptr<Filter> create_MpegTsServer_module(const ModuleArgs& args);
// The names cross over: type OrderPacket is listed with class _OrderPacket, and type _OrderPacket
// with class OrderPacket. Keep the two factories apart when filling in their rows.
boost::shared_ptr<Filter> create_OrderPacket_module(const ModuleArgs& args);
// Listed with the class StreamsOverlay; the class called Overlay belongs to the type PNGOverlay.
boost::shared_ptr<Filter> create_Overlay_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_PNGOverlay_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_PacketBuffer_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_PbReader_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_PbWriter_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_PicDemuxer_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_RemoveOverflow_module(const ModuleArgs& args);
// Named by the rows RtmpServer and RtmpBroadcaster, both with the filter class RtmpBroadcaster.
boost::shared_ptr<Filter> create_RtmpServer_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_SCTEInject_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_SCTEInsert_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_SDecoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_SEncoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_SceneDetector_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_ScheduledBlackout_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_ScteScheduled_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_Shaper_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_ShiftStreams_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_ShiftTimestamps_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_Shuffler_module(const ModuleArgs& args);
// Makes a plain AVDemuxer for one uri and passes "options" on to it. It does not read "timeout" or
// "realtime", and its program numbers must convert in full.
boost::shared_ptr<Filter> create_SimpleDemuxer_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_SocketReader_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_SubOverlay_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_Switch_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_SyncGop_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_SyncStreams_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_TSNormalizer_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_TestDrop_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_TestMangleStream_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_TestShift_module(const ModuleArgs& args);
// Listed with the filter class ThreadRunner.
boost::shared_ptr<Filter> create_Thread_module(const ModuleArgs& args);
// Named by two rows whose type names differ only in the case of one letter; both spellings need
// their own row because the table's names are compared byte by byte.
boost::shared_ptr<Filter> create_Timeout_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_VDecoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_VEncoder_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_VTTWriter_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_VideoFilter_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_VideoFilters_module(const ModuleArgs& args);
boost::shared_ptr<Filter> create_Widevine_module(const ModuleArgs& args);
// The doubled underscore comes from the create_<Type>_module pattern applied to a type name that
// itself begins with an underscore.
boost::shared_ptr<Filter> create__OrderPacket_module(const ModuleArgs& args);

}  // namespace zq::vornik::lumora
