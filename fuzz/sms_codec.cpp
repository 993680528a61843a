// Fuzz target for the SMS codec and the delivery report reader: any bytes
// as a spool text become SMS whose every part fits one SMS and whose PDU is
// as long as AT+CMGS is told; any bytes as a "+CDS" report are read or
// refused, never past their end.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delivery/gsm_reports.h"
#include "delivery/sms_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool concatenate : {true, false}) {
    const delivery::SmsMessage m = delivery::EncodeSms(text, concatenate, 7, 1 + size % 255);
    if (m.parts.empty() || m.parts.size() > 255) std::abort();
    for (const delivery::SmsUserData& part : m.parts) {
      // 140 octets of user data at most, however they are counted.
      const size_t octets =
          m.coding == delivery::SmsCoding::Gsm7 ? (part.udl * 7 + 7) / 8 : part.udl;
      if (octets > 140 || octets != part.data.size()) std::abort();
      delivery::SubmitPdu pdu;
      if (!delivery::BuildSubmitPdu("", "+420777123456", m.coding, part, true, &pdu)) std::abort();
      if (pdu.hex.size() != 2 + pdu.tpdu_octets * 2) std::abort();
    }
  }
  const std::string cut = delivery::SmsCutToParts(text, 1 + size % 4, 4096);
  if (cut.size() > 4096 || delivery::EncodeSms(cut, true, 0, 1 + size % 4).cut) std::abort();
  delivery::StatusReport r;
  delivery::ParseStatusReportPdu(text, &r);
  delivery::ParseStatusReportText(text, &r);
  return 0;
}
