/*
 * Hands out PINs one at a time from an ordered list of sources, then from the terminal once the
 * list is used up. pin_reader keeps an index into the sources and at most one open line source, so
 * each next call continues where the last left off; secret_text wipes the buffer a PIN was read
 * into.
 */
#include "pin_source.h"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace skftool {
namespace {

constexpr char env_prefix[] = "env:";
constexpr char file_prefix[] = "file:";
constexpr char text_prefix[] = "text:";
constexpr char stdin_source[] = "stdin";

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// One line without its end; false at the end of input.
bool read_line(FILE* in, secret_text& pin) {
  // A last line without a newline still counts; an empty line in the middle yields an empty PIN
  // with true.
  pin.text().clear();
  for (int c; (c = fgetc(in)) != EOF;) {
    if (c == '\n') return true;
    pin.text().push_back(static_cast<char>(c));
  }
  return !pin.empty();
}

}  // namespace

secret_text::~secret_text() {
  // The whole capacity is wiped, including bytes beyond the current size that earlier, longer
  // contents may have left.
  if (text_.capacity()) explicit_bzero(text_.data(), text_.capacity());
}

pin_reader::pin_reader(std::vector<std::string> sources) : sources_(std::move(sources)) {}

pin_reader::~pin_reader() {
  // stdin is left open; only a file this reader opened is closed.
  if (lines_ && lines_ != stdin) fclose(lines_);
}

bool pin_reader::valid() const {
  for (const std::string& s : sources_)
    if (!starts_with(s, env_prefix) && !starts_with(s, file_prefix) && !starts_with(s, text_prefix) &&
        s != stdin_source)
      return false;
  return true;
}

bool pin_reader::next(const char* prompt, secret_text& pin) {
  while (current_ < sources_.size()) {
    bool exhausted = false;
    if (from_source(sources_[current_], pin, &exhausted)) return true;
    // A source that failed outright stops the search; only a used-up line source lets the next one
    // take over.
    if (!exhausted) return false;
    ++current_;
  }
  return from_terminal(prompt, pin);
}

// A line source serves a PIN a line until its end, then the next source
// takes over; the other sources serve one PIN each.
bool pin_reader::from_source(const std::string& source, secret_text& pin, bool* exhausted) {
  if (starts_with(source, file_prefix) || source == stdin_source) {
    if (!lines_) {
      const std::string path = source == stdin_source ? source : source.substr(strlen(file_prefix));
      // The "e" mode flag opens the file close-on-exec.
      lines_ = source == stdin_source ? stdin : fopen(path.c_str(), "re");
      if (!lines_) {
        fprintf(stderr, "skftool: cannot read PINs from %s: %s\n", path.c_str(), strerror(errno));
        return false;
      }
    }
    if (read_line(lines_, pin)) return true;
    if (lines_ != stdin) fclose(lines_);
    lines_ = nullptr;
    *exhausted = true;
    return false;
  }
  // env and text sources advance the index themselves, even when the environment lacks the name,
  // so each serves at most one PIN.
  ++current_;
  if (starts_with(source, text_prefix)) {
    pin.text() = source.substr(strlen(text_prefix));
    return true;
  }
  const std::string name = source.substr(strlen(env_prefix));
  const char* value = getenv(name.c_str());
  if (!value) {
    fprintf(stderr, "skftool: the environment has no %s for the PIN\n", name.c_str());
    return false;
  }
  pin.text() = value;
  return true;
}

bool pin_reader::from_terminal(const char* prompt, secret_text& pin) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  termios saved{};
  if (tty < 0 || tcgetattr(tty, &saved) != 0) {
    if (tty >= 0) close(tty);
    fprintf(stderr, "skftool: %s is needed: give it with --pin-source, or run on a terminal\n", prompt);
    return false;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Echo is off, but ECHONL still echoes the final newline, so the terminal moves on after the
  // hidden PIN.
  quiet.c_lflag |= ECHONL;
  const bool written = write(tty, prompt, strlen(prompt)) >= 0 && write(tty, ": ", 2) >= 0;
  tcsetattr(tty, TCSAFLUSH, &quiet);
  // A duplicate descriptor is wrapped so that fclose leaves tty open for restoring its settings.
  FILE* in = fdopen(dup(tty), "r");
  const bool read = written && in && read_line(in, pin);
  if (in) fclose(in);
  tcsetattr(tty, TCSAFLUSH, &saved);
  close(tty);
  if (!read) fprintf(stderr, "skftool: no %s was given\n", prompt);
  return read;
}

}  // namespace skftool
