#pragma once
// Finding the SKF libraries and the e-seal provider of the tool's folder.
#include <string>
#include <vector>

// The folder that holds SKF/ and the provider: the one named on the command
// line (--thirdlib DIR) or by TESSALOOM_THIRDLIB, else thirdlib/ beside the
// executable. Never the current directory, where a planted library could run.
std::string thirdlibFolder(const std::vector<std::string>& arguments, const std::string& executableDir);

// Regular files (or links to them) of `skfFolder` whose name contains
// "SKF.so", sorted by name; of several names for one real file (versioned
// links) only the first is kept. Paths are absolute within `skfFolder`.
std::vector<std::string> discoverSkfLibraries(const std::string& skfFolder);
