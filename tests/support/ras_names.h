// The ten remote access entry points a dial-up takes from "rasapi32.dll",
// in the order it takes them. Written out here rather than taken from the
// code under test, so that a renamed or reordered one shows.
#pragma once
#include <string>
#include <vector>

namespace testutil {

inline const std::vector<std::string> kRasEntryPoints = {"RasDialA",
                                                         "RasHangUpA",
                                                         "RasGetConnectStatusA",
                                                         "RasGetErrorStringA",
                                                         "RasEnumEntriesA",
                                                         "RasGetProjectionInfoA",
                                                         "RasEnumConnectionsA",
                                                         "RasGetEntryDialParamsA",
                                                         "RasEditPhonebookEntryA",
                                                         "RasCreatePhonebookEntryA"};

}  // namespace testutil
