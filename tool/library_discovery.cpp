/*
 * Picks the folder of third-party libraries from the command line, the environment or the
 * executable's folder. It lists the SKF libraries found there, with one path for each real file.
 */
#include "library_discovery.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

std::string thirdlibFolder(const std::vector<std::string>& arguments, const std::string& executableDir) {
  // Only the first "--thirdlib" that has a value after it counts; a "--thirdlib" given as the last
  // argument is ignored.
  for (size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--thirdlib") return arguments[i + 1];
  // An empty variable is treated as unset.
  if (const char* named = std::getenv("TESSALOOM_THIRDLIB"); named && *named) return named;
  return executableDir + "/thirdlib";
}

std::vector<std::string> discoverSkfLibraries(const std::string& skfFolder) {
  std::vector<fs::path> candidates;
  std::error_code error;
  // Any listing error ends the scan without a report, so a missing folder gives an empty list.
  for (fs::directory_iterator it(skfFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find("SKF.so") == std::string::npos) continue;
    std::error_code kind;
    if (fs::is_regular_file(it->path(), kind)) candidates.push_back(it->path());  // follows links
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });

  // Sorting first decides which name is kept: if libXSKF.so and libXSKF.so.1 lead to one file,
  // libXSKF.so sorts first and is kept. A candidate whose canonical path cannot be found is
  // skipped.
  std::set<fs::path> seen;
  std::vector<std::string> libraries;
  for (const fs::path& candidate : candidates) {
    std::error_code real;
    const fs::path target = fs::canonical(candidate, real);
    if (real || !seen.insert(target).second) continue;
    libraries.push_back(candidate.string());
  }
  return libraries;
}
