// The message filter and the SMS composer: decides whether and how a message
// is forwarded, and writes its text as numbered spool files in the data
// directory.
#pragma once
#include <string>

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
// (with a warning line).
bool ComposeSms(core::Settings& s, ParsedMessage& message);
// The composed SMS text (before slicing) for the operator; squeezes the
// message's Body in place first. Type 2 puts "\n " between the items and a
// space after every line feed of the body; any other type uses "\n".
std::string ComposeText(const core::OperatorInfo& op, ParsedMessage& message);

// Sets the program-wide spool counter, 0 to 999 (tests set it); see
// delivery::ResetSpool.
void ResetSpoolCounter(int value = 0);

}  // namespace intake
