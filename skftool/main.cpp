// skftool: works with cryptographic tokens through an SKF library.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "skf_library.h"

namespace {

using namespace skftool;

// The library file name searched for beside the program, and the name the system loader searches
// for as a fallback.
constexpr char library_file[] = "libVeltrakeySKF.so";

void print_help(FILE* out) {
  fprintf(out,
          "Usage: skftool [--library PATH] [--device NAME] COMMAND [ARGUMENTS]\n"
          "\n"
          "Works with cryptographic tokens through an SKF library.\n"
          "\n"
          "Commands:\n");
  // A command with an empty argument string is printed without a trailing space.
  for (const command& c : commands()) {
    const std::string head = std::string(c.name) + (c.arguments[0] ? " " : "") + c.arguments;
    fprintf(out, "  %-36s %s\n", head.c_str(), c.summary);
  }
  fprintf(out,
          "\n"
          "Options:\n"
          "  --library PATH   the SKF library to load (default: %s beside this\n"
          "                   program's build or install folder, else the system's)\n"
          "  --device NAME    the token to use (default: the first one listed)\n"
          "  --auth-key HEX   the device authentication key, 16 bytes in hex, for app\n"
          "                   create and app delete (default: the factory key)\n"
          "  --pin-source SRC where PINs come from, in the order commands ask for them:\n"
          "                   env:NAME (one PIN), file:PATH or stdin (one PIN a line);\n"
          "                   give it once per source. Without a source the PIN is\n"
          "                   asked for on the terminal, without echo\n"
          "  --pin PIN        a PIN on the command line, for scripts; other users can\n"
          "                   see it in the process list, so prefer --pin-source\n"
          "  --help           show this text\n"
          "\n"
          "The subcommands list what they take when run without arguments. The key\n"
          "a container holds decides how it signs: SM2 with SM3 and the signer's\n"
          "identity (--id, default 1234567812345678), or RSA with PKCS #1 v1.5 over\n"
          "SHA-256 (--digest sha1 for SHA-1).\n"
          "\n"
          "Exit codes: 0 success, 1 the library reported an error, 2 bad command line\n"
          "or an input not in the form the command takes,\n"
          "3 the library could not be loaded, 4 no token present, 5 a PIN was refused\n"
          "or is locked, 6 the application, file, container or certificate is not there,\n"
          "7 a local file could not be read or written.\n",
          library_file);
}

bool readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The library of this build or installation, else the name alone for the
// system's search.
std::string default_library() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    for (const char* relative : {"/../middleware/", "/" SKFTOOL_INSTALLED_LIBRARY_DIR, "/../lib/", "/"}) {
      const std::string candidate = dir + relative + library_file;
      if (readable(candidate)) return candidate;
    }
  }
  // A bare file name lets the dynamic loader search its usual paths.
  return library_file;
}

}  // namespace

// Parses the command line: the first word that names a command chooses it, and the arguments that
// follow it go to that command.
int main(int argc, char** argv) {
  std::string library;
  invocation call;
  const command* chosen = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The options of the token and its PINs may also follow the command.
    if ((arg == "--auth-key" || arg == "--pin-source" || arg == "--pin") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--auth-key")
        call.auth_key = value;
      else
        call.pin_sources.push_back(arg == "--pin" ? "text:" + value : value);
    } else if (chosen) {
      call.args.push_back(arg);
    } else if (arg == "--help" || arg == "-h") {
      print_help(stdout);
      return exit_ok;
    } else if ((arg == "--library" || arg == "--device") && i + 1 < argc) {
      (arg == "--library" ? library : call.device) = argv[++i];
    } else {
      // When a word names no command, and also when an option lacks its value, the run ends with
      // exit_usage.
      for (const command& c : commands())
        if (arg == c.name) chosen = &c;
      if (!chosen) {
        fprintf(stderr, "skftool: unknown command or option \"%s\"; see skftool --help\n", arg.c_str());
        return exit_usage;
      }
    }
  }
  // With no command the help goes to standard error and the exit code reports a usage error.
  if (!chosen) {
    print_help(stderr);
    return exit_usage;
  }
  // An empty --library value also falls back to the default search.
  skf_library skf(library.empty() ? default_library() : library);
  if (!skf.loaded()) {
    fprintf(stderr, "skftool: cannot load the SKF library: %s\n", skf.error().c_str());
    return exit_no_library;
  }
  return chosen->run(skf, call);
}
