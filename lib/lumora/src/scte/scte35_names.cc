/*
 * Maps numeric codes of SCTE-35 commands, descriptors and segmentation types to display names. The
 * three lookups are stateless and share no data, and each returns its own fallback for an unlisted
 * code, so a caller testing for an unknown value must compare with the right one.
 */
#include "scte/scte35_names.h"

namespace zq::vornik::lumora {

// The parameter is wider than a byte and is not narrowed, so 256 gives an empty string instead of
// wrapping to 0 and reading "Splice Null".
std::string splice_command_type_name(unsigned int splice_command_type) {
  switch (splice_command_type) {
    case 0: return "Splice Null";
    case 4: return "Splice Schedule";
    case 5: return "Splice Insert";
    case 6: return "Time Signal";
    case 7: return "Bandwidth Reservation";
    case 255: return "Private Command";
    default: return "";
  }
}

std::string splice_descriptor_name(uint8_t splice_descriptor_tag) {
  switch (splice_descriptor_tag) {
    case 0: return "Avail descriptor";
    case 1: return "DTMF descriptor";
    case 2: return "Segmentation descriptor";
    case 3: return "Time descriptor";
    case 4: return "Audio descriptor";
    default: return "Unknown descriptor";
  }
}

// The ids are sparse: 0x02 to 0x0F and 0x28 to 0x2F, for instance, give "Unknown". From 0x20
// upwards each named even id is a start and the odd id after it the matching end, which does not
// hold for the program ids from 0x12 to 0x19.
std::string segmentation_type_name(uint8_t segmentation_type_id) {
  switch (segmentation_type_id) {
    case 0x00: return "Not Indicated";
    case 0x01: return "Content Identification";
    case 0x10: return "Program Start";
    case 0x11: return "Program End";
    case 0x12: return "Program Early Termination";
    case 0x13: return "Program Breakaway";
    case 0x14: return "Program Resumption";
    case 0x15: return "Program Runover Planned";
    case 0x16: return "Program Runover Unplanned";
    case 0x17: return "Program Overlap Start";
    case 0x18: return "Program Blackout Override";
    case 0x19: return "Program Start - In Progress";
    case 0x20: return "Chapter Start";
    case 0x21: return "Chapter End";
    case 0x22: return "Break Start";
    case 0x23: return "Break End";
    case 0x24: return "Opening Credit Start";
    case 0x25: return "Opening Credit End";
    case 0x26: return "Closing Credit Start";
    case 0x27: return "Closing Credit End";
    case 0x30: return "Provider Advertisement Start";
    case 0x31: return "Provider Advertisement End";
    case 0x32: return "Distributor Advertisement Start";
    case 0x33: return "Distributor Advertisement End";
    case 0x34: return "Provider Placement Opportunity Start";
    case 0x35: return "Provider Placement Opportunity End";
    case 0x36: return "Distributor Placement Opportunity Start";
    case 0x37: return "Distributor Placement Opportunity End";
    case 0x38: return "Provider Overlay Placement Opportunity Start";
    case 0x39: return "Provider Overlay Placement Opportunity End";
    case 0x3A: return "Distributor Overlay Placement Opportunity Start";
    case 0x3B: return "Distributor Overlay Placement Opportunity End";
    case 0x40: return "Unscheduled Event Start";
    case 0x41: return "Unscheduled Event End";
    case 0x50: return "Network Start";
    case 0x51: return "Network End";
    default: return "Unknown";
  }
}

}  // namespace zq::vornik::lumora
