// The operator list from "operator.ini" and the selection of the operator in
// use. A missing or odd file never fails: bad entries are dropped.
#pragma once
#include <string>

#include "core/config.h"

namespace core {

// Reads path (default: "operator.ini" in the program folder) into
// s.operators, sets s.config.SendType and selects the current operator.
void LoadOperatorList(Settings& s, const std::string& path = std::string());
// Parses the text of an operator file (the same rules as above).
void ParseOperatorList(Settings& s, const std::string& text);
// Copies the operator named by OperatorName into CurrentOperator.
void SelectOperator(Settings& s);

}  // namespace core
