#pragma once
// Local files and the standard streams, as the commands that move data read
// and write them: "-" or no name is standard input or output.
#include <cstdint>
#include <string>
#include <vector>

namespace skftool {

// Reads a file (or standard input) whole; false, with a message, on failure.
bool read_local(const std::string& path, std::vector<uint8_t>& data);
// Writes a file (or standard output); false, with a message, on failure.
bool write_local(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace skftool
