// Delivery reports of the GSM way: the SMS-STATUS-REPORT a modem routes to
// the program as "+CDS:" (PDU mode: the PDU on the next line; text mode:
// the fields on the line itself, TS 27.005 3.4.1), matched by the message
// reference "+CMGS:" gave to an SMS this program sent, and logged as
// "delivered" or the failure. Bad report text is ignored, never trusted.
#pragma once
#include <string>

namespace delivery {

struct StatusReport {
  int reference = -1;  // TP-MR of the SMS reported on
  int status = -1;     // TP-ST
};

// A status report PDU (hexadecimal, SMS-centre field first); false when it
// is not one.
bool ParseStatusReportPdu(const std::string& hex, StatusReport* out);
// The text-mode form "+CDS: <fo>,<mr>,[<ra>],[<tora>],<scts>,<dt>,<st>".
bool ParseStatusReportText(const std::string& line, StatusReport* out);

// What TP-ST says (TS 23.040 9.2.3.15): *final false while the SMS centre
// is still trying, *delivered for the ones the phone received.
const char* ReportStatus(int status, bool* final, bool* delivered);

// Remembers an SMS sent under reference (what names it in the log), so its
// report can be told; the last 256 are kept.
void NoteSentSms(int reference, const std::string& what);
// Logs a report for an SMS this program sent; false (nothing logged) for
// one it does not know or whose final report came already.
bool TakeStatusReport(const StatusReport& r);
// True while the SMS sent under reference has had no final report.
bool ReportOpen(int reference);
// Forgets every reference (the tests).
void ForgetSentSms();

}  // namespace delivery
