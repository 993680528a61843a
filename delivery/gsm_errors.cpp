// What the modem's "+CMS ERROR: <n>" means, from 3GPP TS 24.011 E.2 (the
// network), TS 23.040 9.2.3.22 (the SMS centre) and TS 27.005 3.2.5 (the
// modem), and whose fault it is.
#include "delivery/gsm_sender.h"

namespace delivery {

// Turns the number of a refused SMS into a text for the log and a flag that decides what becomes
// of the spool file. Judge in the GSM sender returns Failed for that file when the flag is true
// and Stop when it is false. An exact table entry is looked for first, then a range, then a
// default, so any int gets an answer, negative ones included. Codes about the recipient, such as
// 195, carry false: the number comes from the configuration, so the next file would meet the same
// refusal.
CmsErrorInfo CmsError(int code) {
  struct Entry {
    int code;
    // Points at a string literal, so the pointer handed back stays valid after the call.
    const char* meaning;
    // True puts the fault on this one text: the sender then also clears its progress record. False
    // leaves the record, so a later run can go on with the next part.
    bool message_fault;
  };
  // Each code stands here once, so the order of the entries does not affect the result.
  static const Entry kTable[] = {
      // TS 24.011 E.2: causes from the network
      {1, "unassigned number", false},
      {8, "operator determined barring", false},
      {10, "call barred", false},
      {21, "short message transfer rejected", true},
      {27, "destination out of service", false},
      {28, "unidentified subscriber", false},
      {29, "facility rejected", false},
      {30, "unknown subscriber", false},
      {38, "network out of order", false},
      {41, "temporary failure", false},
      {42, "congestion", false},
      {47, "resources unavailable", false},
      {50, "requested facility not subscribed", false},
      {69, "requested facility not implemented", false},
      {81, "invalid short message transfer reference value", false},
      {95, "invalid message", true},
      {96, "invalid mandatory information", true},
      {97, "message type non-existent or not implemented", true},
      {98, "message not compatible with short message protocol state", true},
      {99, "information element non-existent or not implemented", true},
      {111, "protocol error", true},
      {127, "interworking, unspecified", false},
      // TS 23.040 9.2.3.22: causes from the SMS centre
      {128, "telematic interworking not supported", true},
      {129, "short message type 0 not supported", true},
      {130, "cannot replace short message", true},
      {143, "unspecified protocol identifier error", true},
      {144, "data coding scheme not supported", true},
      {145, "message class not supported", true},
      {159, "unspecified data coding scheme error", true},
      {160, "command cannot be actioned", true},
      {161, "command unsupported", true},
      {175, "unspecified command error", true},
      {176, "message format not supported", true},
      {192, "SMS centre busy", false},
      {193, "no SMS centre subscription", false},
      {194, "SMS centre system failure", false},
      {195, "invalid destination address", false},
      {196, "destination barred", false},
      {197, "rejected as a duplicate", true},
      {198, "validity period format not supported", true},
      {199, "validity period not supported", true},
      {208, "SIM SMS storage full", false},
      {209, "no SMS storage capability in SIM", false},
      {210, "error in mobile station", false},
      {211, "memory capacity exceeded", false},
      {212, "SIM application toolkit busy", false},
      {213, "SIM data download error", false},
      {255, "unspecified error cause", false},
      // TS 27.005 3.2.5: errors of the modem
      {300, "ME failure", false},
      {301, "SMS service of ME reserved", false},
      {302, "operation not allowed", false},
      {303, "operation not supported", false},
      {304, "invalid PDU mode parameter", true},
      {305, "invalid text mode parameter", true},
      {310, "SIM not inserted", false},
      {311, "SIM PIN required", false},
      {312, "PH-SIM PIN required", false},
      {313, "SIM failure", false},
      {314, "SIM busy", false},
      {315, "SIM wrong", false},
      {316, "SIM PUK required", false},
      {317, "SIM PIN2 required", false},
      {318, "SIM PUK2 required", false},
      {320, "memory failure", false},
      {321, "invalid memory index", false},
      {322, "memory full", false},
      {330, "SMS centre address unknown", false},
      {331, "no network service", false},
      {332, "network timeout", false},
      {340, "no +CNMA acknowledgement expected", false},
      {500, "unknown error", false},
  };
  // The exact entries must be tried before the ranges below: 143 lies within 128 to 143 and would
  // otherwise lose its own text, while 135 has no entry and falls through to the range.
  for (const Entry& e : kTable) {
    if (e.code == code) return {e.meaning, e.message_fault};
  }
  // Ranges of TS 23.040 whose other values are reserved: a fault of the
  // message's own fields all the same.
  if (code >= 128 && code <= 143) return {"protocol identifier error", true};
  if (code >= 144 && code <= 159) return {"data coding scheme error", true};
  if (code >= 160 && code <= 175) return {"command error", true};
  // Ends at 254 because 255 has its own entry in the table.
  if (code >= 224 && code <= 254) return {"SMS centre application error", false};
  if (code >= 512) return {"manufacturer specific error", false};
  // Reached by 0, by negative numbers and by gaps such as 200. The flag is false, so a code nobody
  // can name makes the text wait and does not fail it.
  return {"unknown cause", false};
}

}  // namespace delivery
