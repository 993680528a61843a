// The message filter and the SMS composer: decides whether and how a message
// is forwarded, and writes its text as numbered spool files in the data
// directory.
#pragma once
#include <string>

#include "core/config.h"
#include "intake/message.h"

namespace intake {

// Case-insensitive (ASCII letters) substring search; nullptr when absent.
const char* ContainsText(const char* text, const char* wanted);

bool FilterMessage(const core::Settings& s, ParsedMessage& message);
// Selects the current operator, composes the text and writes its slices.
bool ComposeSms(core::Settings& s, ParsedMessage& message);
// The composed SMS text (before slicing) for the current operator.
std::string ComposeText(const core::OperatorInfo& op, ParsedMessage& message);

// The program-wide spool counter (tests set it).
void ResetSpoolCounter(int value = 0);

}  // namespace intake
