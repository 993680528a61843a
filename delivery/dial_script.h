// The dial script language of "script.mo": "send" and "recv" lines with a
// quoted argument, the \r and \n escapes and the $Text and $PhoneNr
// variables. Pure text work: parsing never touches the port, and a line it
// cannot accept comes back as an error kind, never as a cut argument.
#pragma once
#include <string>

#include "delivery/spool.h"

namespace delivery {

constexpr int kScriptReadChars = 498;               // one read of the script, line break included
constexpr int kArgumentChars = 99;                  // an argument after its escapes
constexpr int kSubstitutedChars = 9999;             // an argument after substitution
constexpr int kMaxReplacements = 50;                // per variable and argument
constexpr int kSmsTextBytes = kSpoolFileBytes - 1;  // $Text: the spool text up to its first zero

enum class ScriptOp {
  Skip,         // blank line or comment
  Send,         // write argument
  Recv,         // wait seconds for argument (an empty argument is a pause)
  SyntaxError,  // no known form, or recv without its number
  TooLong,      // the argument exceeds kArgumentChars or kSubstitutedChars
};

struct ScriptLine {
  ScriptOp op = ScriptOp::Skip;
  int seconds = 0;  // recv only; a negative time-out reads as 0
  std::string argument;
};

// The two variables for one SMS. text is taken as given here; the sender
// passes it through SafeModemText first.
struct ScriptVars {
  std::string text;
  std::string phone;
};

// Interprets one line as read from the script (line break included).
ScriptLine ParseScriptLine(const std::string& line, const ScriptVars& vars);

// Forms an argument from the text after the command word: the text between
// the first two double quotes, escapes undone, variables replaced. False
// when it would exceed one of the limits.
bool FormArgument(const std::string& after_word, const ScriptVars& vars, std::string* argument);

// The SMS text as the script may insert it. The text comes from a mail, so
// it must not be able to talk to the modem or the SMS centre beyond what the
// script itself writes: every control character (carriage return and line
// feed included) becomes a space, so the text cannot end the line the
// script is sending and start a command of its own, and in every run of
// plus signs each third one becomes a space, so "+++" (the Hayes escape to
// command mode) cannot occur. A dial-up modem line carries 7-bit text (the
// program's default data bits are 7, and the paging centres take ASCII),
// so a text beyond ASCII (UTF-8; an older version's 8-bit file is read as
// windows-1252) is transliterated first. An ASCII text is otherwise kept
// as it is.
std::string SafeModemText(const std::string& text);

}  // namespace delivery
