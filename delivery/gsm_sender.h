// Delivery through a GSM/LTE modem or phone that takes the SMS AT commands
// (TS 27.005) in PDU mode (AT+CMGF=0), or in text mode (AT+CMGF=1) where
// the modem refuses PDU mode or the user asks for it. A spool file is
// deleted only after the modem answered "+CMGS: <ref>" and "OK" for its
// last part; a refusal of the message itself moves it to "failed"; anything
// else is one error line that keeps the file and every later one waiting
// for the next cycle, and the parts already taken are not sent again.
#pragma once
#include <cstdint>
#include <string>

#include "core/config.h"

namespace delivery {

// The file in the data directory that remembers a PIN the SIM refused (in
// its scrambled form), so that the same PIN is never offered twice: three
// wrong tries lock the SIM.
extern const char kRefusedPinFile[];  // "pin.refused"

// Waits, in seconds (each read polls every 50 ms, as the modem sender's do).
constexpr int kGsmAtTries = 5;          // "AT" until "OK"
constexpr int kGsmAtSeconds = 2;        // per "AT"
constexpr int kGsmCommandSeconds = 5;   // a set-up command's final result
constexpr int kGsmPinSeconds = 15;      // AT+CPIN="..."
constexpr int kGsmNetworkSeconds = 30;  // registration after a PIN or a cold start
constexpr int kGsmPromptSeconds = 10;   // the "> " after AT+CMGS
constexpr int kGsmSendSeconds = 60;     // "+CMGS" after the text
constexpr int kGsmReportSeconds = 20;   // delivery reports after a file's last SMS
// Longest modem line kept; longer ones are cut (and logged cut). At most
// so many lines of one answer are kept before its final result.
constexpr size_t kGsmLineChars = 200;
constexpr size_t kGsmReplyLines = 64;
// A PIN is 4 to 8 digits (3GPP TS 22.030 / 31.102).
constexpr size_t kGsmPinMinDigits = 4;
constexpr size_t kGsmPinMaxDigits = 8;

// True when the GSM way sends a message's text as one concatenated SMS
// (PDU mode, parts not kept separate), so that the composer spools it as
// one file of at most as many parts as the user's Split.
bool GsmJoinsParts(const core::Config& c);

// Works through the spool queue over the modem port of s; always true
// (reports go to the event log).
bool GsmSendSpool(core::Settings& s);

// The character sets a text can be written in after "> ".
enum class GsmCharset {
  Gsm,     // AT+CSCS="GSM": the codes of the GSM 7-bit default alphabet
  Ira,     // AT+CSCS="IRA": ASCII, the modem maps it
  Common,  // neither could be chosen: only the characters that are the same
           // in ASCII and in the GSM alphabet, so that the text reads the
           // same whatever set the modem keeps
};

// The SMS text as text mode writes it after the prompt, one byte for each
// character of the UTF-8 text (see TextCodePoints). Line feeds stay (a CR
// LF or a lone CR becomes one LF); a tab and every other control character
// (Ctrl+Z and Esc included, which would end or cancel the text) becomes a
// space. In the GSM set the letters of the GSM alphabet go as their codes;
// other letters become their ASCII look-alike (several for one, as "ss"
// or "EUR"), and what has none "?". In the GSM set "@", "$" and "_" are
// written as their GSM codes; characters the GSM alphabet has only in its
// extension table (reached through Esc, so never written) are replaced:
// "[" "{" by "(", "]" "}" by ")", "\" "|" by "/", "~" by "-", "^" "`" by
// "'". IRA keeps the extension characters (the modem maps them) and
// replaces only "`". Common also replaces "@" and "$" by "?" and "_" by
// "-". The text is cut at its first zero byte.
std::string GsmText(const std::string& text, GsmCharset set);

// The text back from what the modem received in set (for logs and tests).
std::string GsmTextBack(const std::string& wire, GsmCharset set);

// A phone number as AT+CMGS and AT+CSCA take it: digits with an optional
// leading "+"; blanks, "-", "/", "." and brackets are dropped. False when
// anything else is in it, no digit or more than 20 (an SMS address holds no
// more), so that a number from the settings cannot end the quoted argument
// and add a command.
bool GsmNumber(const char* number, std::string* out);

// What "+CMS ERROR: <n>" means (3GPP TS 27.005 3.2.5, with the causes of
// TS 24.011 E.2 and TS 23.040 9.2.3.22), and whether the refusal belongs to
// the message itself (the file moves to "failed") rather than to the
// network, the SIM, the modem or the number, which every file shares (the
// queue waits).
struct CmsErrorInfo {
  const char* meaning;
  bool message_fault;
};
CmsErrorInfo CmsError(int code);

// Forgets a PIN the SIM refused, so that the PIN set next is tried. Called
// when the user sets the PIN again.
void ForgetRefusedPin(const std::string& data_dir);

}  // namespace delivery
