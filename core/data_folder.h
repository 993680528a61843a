// Where the program keeps its working files (the seen list, waiting texts,
// the failed ones, the refused-PIN marker): the folder the configuration
// names, else the user's own data folder, never the program folder, which
// users cannot write on Windows. An old default folder inside the program
// folder is moved over once. Nothing here fails a load: a step that cannot
// be done is reported and the program goes on.
#pragma once
#include <string>

#include "core/config.h"

namespace core {

// The folder used when the configuration names none: the user's data
// folder (plat::UserDataFolder), or, when the system knows none, the
// program folder and the user name joined.
std::string DefaultDataFolder();
// The folder earlier versions took when none was stored: the program
// folder and the user name joined.
std::string OldDefaultDataFolder();

// Completes c.DataDir as loaded: a folder of the default user is dropped
// once a real name is known, and an empty one or the old default becomes
// the default; the folder is then made (with any missing parents). Returns
// the old default folder when it was replaced (its files may need moving),
// else "".
std::string CompleteDataDir(Config& c);

// Moves the working files of the old folder into data_dir when the old one
// holds a seen list or waiting texts, never replacing a file data_dir has,
// and says so in one log line. True when anything was moved.
bool MoveOldDataFolder(const std::string& old_dir, const std::string& data_dir);

}  // namespace core
