/*
 * Reads whole local files or standard input into byte vectors and writes byte vectors to files or
 * standard output, printing a message on each failure. An empty path or "-" chooses the standard
 * stream, which is never closed.
 */
#include "local_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace skftool {
namespace {

constexpr char standard_stream[] = "-";

bool is_standard(const std::string& path) { return path.empty() || path == standard_stream; }

}  // namespace

bool read_local(const std::string& path, std::vector<uint8_t>& data) {
  // The "e" mode flag is glibc's close-on-exec option.
  FILE* in = is_standard(path) ? stdin : fopen(path.c_str(), "rbe");
  if (!in) {
    fprintf(stderr, "skftool: cannot read %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  uint8_t chunk[4096];
  // Reads until fread returns 0; ferror then tells a read error from a normal end of file.
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, in)) > 0;) data.insert(data.end(), chunk, chunk + n);
  const bool ok = !ferror(in);
  if (in != stdin) fclose(in);
  if (!ok) fprintf(stderr, "skftool: cannot read %s\n", path.empty() ? "standard input" : path.c_str());
  return ok;
}

bool write_local(const std::string& path, const std::vector<uint8_t>& data) {
  FILE* out = is_standard(path) ? stdout : fopen(path.c_str(), "wbe");
  if (!out) {
    fprintf(stderr, "skftool: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  bool ok = fwrite(data.data(), 1, data.size(), out) == data.size();
  // Standard output is flushed and not closed; for files fclose is checked because buffered data
  // can fail to write only then. Either failure makes the call fail.
  ok = (out == stdout ? fflush(out) : fclose(out)) == 0 && ok;
  if (!ok) fprintf(stderr, "skftool: cannot write %s\n", path.empty() ? "standard output" : path.c_str());
  return ok;
}

}  // namespace skftool
