// The message filter and the SMS composer: decides whether and how a message
// is forwarded, and writes its text as numbered spool files in the data
// directory.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "intake/message.h"

namespace intake {

bool FilterMessage(const core::Settings& s, ParsedMessage& message);
// Selects the current operator, composes the text and spools its slices
// in DataDir (delivery::WriteSpoolFiles: whole files under free names that
// rise within the message). False, with one error line, when a file cannot
// be written or no names are left; the parts written so far are then
// removed again, since the mailbox visit keeps such a message unseen and
// composes it anew next time. An operator SmsLen below 1 counts as 160
// (with a warning line). SmsLen counts characters; for an operator that
// reads ASCII only the text is transliterated first.
bool ComposeSms(core::Settings& s, ParsedMessage& message);
// The composed SMS text (before slicing) for the operator; squeezes the
// message's Body in place first. Type 2 puts "\n " between the items and a
// space after every line feed of the body; any other type uses "\n".
std::string ComposeText(const core::OperatorInfo& op, ParsedMessage& message);

// How near its end a slice looks for a blank to end at (characters, at
// most a quarter of the SMS length).
constexpr size_t kWordWindowChars = 20;
// A slice never has more bytes than a spool file is read with.
constexpr size_t kMaxSliceBytes = 4096;

// Cuts a UTF-8 text into at most max_slices slices of at most chars
// characters each: never inside a character nor before the marks that join
// it, at a blank (dropped with the cut) where one lies within the last
// kWordWindowChars characters of the slice, otherwise at the limit. The
// last slice holds the rest however short; an empty text gives one empty
// slice. Text beyond max_slices slices is dropped.
std::vector<std::string> SliceSms(std::string_view text, size_t chars, size_t max_slices);

// Sets the program-wide spool counter, 0 to 999 (tests set it); see
// delivery::ResetSpool.
void ResetSpoolCounter(int value = 0);

}  // namespace intake
