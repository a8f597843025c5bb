/*
 * Translates SCTE-104 operation ids and splice insert types into display text through two
 * independent switches. Neither keeps state or reports an error: a value without a case gets a
 * fallback string, and the two fallbacks differ.
 */
#include "scte/scte104_names.h"

namespace zq::vornik::lumora {

// The named ids form two runs, 0x0100 to 0x0111 and 0x0300 to 0x0301. Anything between or outside
// them, such as 0x0112 or 0x0200, reaches the default.
std::string scte104_op_name(uint16_t opID) {
  switch (opID) {
    case 0x0100: return "Generates an SCTE 35 section directly";
    case 0x0101: return "Normally used request to send SCTE 35 message or messages";
    case 0x0102: return "Generates an SCTE 35 splice_null operation";
    case 0x0103: return "Initiates schedule download";
    case 0x0104: return "Generates an SCTE 35 time_signal operation";
    case 0x0105: return "Initiates schedule transmission";
    case 0x0106: return "Adds component mode to a DPI request";
    case 0x0107: return "Adds encryption to a DPI request";
    case 0x0108: return "Adds a descriptor to another operation";
    case 0x0109: return "Adds a DTMF descriptor to another operation";
    case 0x010A: return "Adds an avail_descriptor to the SCTE 35 section";
    case 0x010B: return "Adds a segmentation descriptor to another operation";
    case 0x010C: return "Adds a proprietary descriptor to another operation";
    case 0x010D: return "Adds component mode to an avail definition";
    case 0x010E: return "Single avail definition";
    case 0x010F: return "Specifies tier data";
    case 0x0110: return "Specifies insertion of time descriptors";
    case 0x0111: return "Specifies insertion of audio descriptors";
    case 0x0300: return "Delete ControlWord Data from database";
    case 0x0301: return "Update ControlWord Data database";
    default: return "Reserved";
  }
}

std::string splice_insert_type_name(uint8_t splice_insert_type) {
  switch (splice_insert_type) {
    case 0: return "Reserved";
    case 1: return "SpliceStart_Normal";
    case 2: return "SpliceStart_Immediate";
    case 3: return "SpliceEnd_Normal";
    case 4: return "SpliceEnd_Immediate";
    case 5: return "Splice_Cancel";
    // Empty rather than "Reserved", so that a caller can tell an out-of-range value from type 0.
    default: return "";
  }
}

}  // namespace zq::vornik::lumora
