#pragma once
// PINs for a command, never needed on the command line. Each source given
// serves the PINs a command asks for, in order: "env:NAME" one PIN from the
// environment, "file:PATH" and "stdin" one PIN a line, "text:PIN" (from
// --pin) the PIN itself. Once the sources are used up, the PIN is asked for
// on the terminal without echo.
#include <string>
#include <vector>

namespace skftool {

// A PIN's text, wiped when it goes.
class secret_text {
public:
  secret_text() { text_.reserve(256); }
  secret_text(const secret_text&) = delete;
  secret_text& operator=(const secret_text&) = delete;
  ~secret_text();
  std::string& text() { return text_; }
  char* data() { return text_.data(); }
  bool empty() const { return text_.empty(); }

private:
  std::string text_;
};

class pin_reader {
public:
  explicit pin_reader(std::vector<std::string> sources);
  pin_reader(const pin_reader&) = delete;
  pin_reader& operator=(const pin_reader&) = delete;
  ~pin_reader();

  // Whether every source names a form the reader knows.
  bool valid() const;
  // The next PIN; false, with a message, when none could be had.
  bool next(const char* prompt, secret_text& pin);

private:
  bool from_source(const std::string& source, secret_text& pin, bool* exhausted);
  bool from_terminal(const char* prompt, secret_text& pin);

  std::vector<std::string> sources_;
  size_t current_ = 0;
  FILE* lines_ = nullptr;  // the open line source, if any
};

}  // namespace skftool
