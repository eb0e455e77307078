/*
 * Implements skftool's device-level commands, and the table that maps each command name to its
 * synopsis, help text and handler. Most handlers check their arguments, check that the loaded
 * library exports the SKF entry point they need, open the token through connection, make one SKF
 * call and print the result, returning one of the tool's exit codes. The wait command runs a
 * wait_canceller thread, which cancels the blocking SKF wait on SIGINT, SIGTERM or a timeout,
 * while the main thread prints each insertion or removal.
 */
#include "commands.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "crypto_commands.h"
#include "object_commands.h"
#include "text.h"
#include "tool_support.h"

namespace skftool {

namespace {

int run_list(skf_library& skf, const invocation&) {
  // A library without this entry point ends the command with exit_no_library.
  if (!has_entry(reinterpret_cast<void*>(skf.EnumDev), "SKF_EnumDev")) return exit_no_library;
  ULONG code = SAR_OK;
  const auto names = token_names(skf, code);
  // SAR_DEVICE_REMOVED means no token is present, so it falls through to the empty-list message
  // rather than failing.
  if (code != SAR_OK && code != SAR_DEVICE_REMOVED) return fail("SKF_EnumDev", code);
  if (names.empty()) {
    printf("No token present.\n");
    return exit_no_token;
  }
  // Prints "1 token" or, for example, "2 tokens".
  printf("%zu token%s present:\n", names.size(), names.size() == 1 ? "" : "s");
  for (const auto& name : names) printf("  %s\n", name.c_str());
  return exit_ok;
}

int run_info(skf_library& skf, const invocation& call) {
  if (!has_entry(reinterpret_cast<void*>(skf.GetDevInfo), "SKF_GetDevInfo")) return exit_no_library;
  // connection opens the token chosen by call.device. Any status other than exit_ok becomes the
  // exit code.
  connection token(skf, call.device);
  if (token.status() != exit_ok) return token.status();
  DEVINFO info;
  // Zeroed so that fields the library leaves unfilled print as empty text and zeros.
  memset(&info, 0, sizeof info);
  const ULONG code = skf.GetDevInfo(token.device(), &info);
  if (code != SAR_OK) return fail("SKF_GetDevInfo", code);
  printf("Token %s\n", token.name().c_str());
  // Text fields are fixed-width and zero-filled, so field_text cuts each one at its first zero.
  printf("  Label:            %s\n", field_text(info.Label, sizeof info.Label).c_str());
  printf("  Serial number:    %s\n", field_text(info.SerialNumber, sizeof info.SerialNumber).c_str());
  printf("  Manufacturer:     %s\n", field_text(info.Manufacturer, sizeof info.Manufacturer).c_str());
  printf("  Issuer:           %s\n", field_text(info.Issuer, sizeof info.Issuer).c_str());
  printf("  Versions:         structure %u.%u, hardware %u.%u, firmware %u.%u\n", info.Version.major,
         info.Version.minor, info.HWVersion.major, info.HWVersion.minor, info.FirmwareVersion.major,
         info.FirmwareVersion.minor);
  printf("  Algorithms:       symmetric 0x%08X, asymmetric 0x%08X, hash 0x%08X\n", info.AlgSymCap,
         info.AlgAsymCap, info.AlgHashCap);
  printf("  Device auth:      0x%08X\n", info.DevAuthAlgId);
  printf("  Space:            %u bytes free of %u\n", info.FreeSpace, info.TotalSpace);
  printf("  Largest data:     %u bytes (SM2: %u)\n", info.MaxBufferSize, info.MaxECCBufferSize);
  return exit_ok;
}

int run_random(skf_library& skf, const invocation& call) {
  unsigned long count = 0;
  // The count must be exactly one number from 1 to 1 << 20, that is, 1048576.
  if (call.args.size() != 1 || !parse_number(call.args[0], 1, 1 << 20, count)) {
    fprintf(stderr, "skftool: random takes a byte count from 1 to 1048576\n");
    return exit_usage;
  }
  if (!has_entry(reinterpret_cast<void*>(skf.GenRandom), "SKF_GenRandom")) return exit_no_library;
  connection token(skf, call.device);
  if (token.status() != exit_ok) return token.status();
  std::vector<uint8_t> bytes(count);
  const ULONG code = skf.GenRandom(token.device(), bytes.data(), static_cast<ULONG>(count));
  if (code != SAR_OK) return fail("SKF_GenRandom", code);
  printf("%s\n", to_hex(bytes.data(), bytes.size()).c_str());
  return exit_ok;
}

int run_set_label(skf_library& skf, const invocation& call) {
  if (call.args.size() != 1) {
    fprintf(stderr, "skftool: set-label takes one label (at most 31 characters)\n");
    return exit_usage;
  }
  if (!has_entry(reinterpret_cast<void*>(skf.SetLabel), "SKF_SetLabel")) return exit_no_library;
  connection token(skf, call.device);
  if (token.status() != exit_ok) return token.status();
  // A copy is made because SKF_SetLabel takes a writable string.
  std::string label = call.args[0];
  const ULONG code = skf.SetLabel(token.device(), label.data());
  if (code != SAR_OK) return fail("SKF_SetLabel", code);
  printf("Label of %s set to \"%s\".\n", token.name().c_str(), label.c_str());
  return exit_ok;
}

int run_transmit(skf_library& skf, const invocation& call) {
  std::string joined;
  // Arguments are joined, so a command typed as separate hex words reads like one string.
  for (const auto& a : call.args) joined += a;
  const auto command_bytes = from_hex(joined);
  // Four bytes is the shortest command: CLA INS P1 P2.
  if (call.args.empty() || !command_bytes || command_bytes->size() < 4) {
    fprintf(stderr, "skftool: transmit takes a command in hex, at least CLA INS P1 P2\n");
    return exit_usage;
  }
  if (!has_entry(reinterpret_cast<void*>(skf.Transmit), "SKF_Transmit")) return exit_no_library;
  connection token(skf, call.device);
  if (token.status() != exit_ok) return token.status();
  std::vector<uint8_t> command = *command_bytes;
  // The answer buffer's size goes in as `length`, and the answer's real size comes back in it.
  std::vector<uint8_t> answer(4096);
  ULONG length = static_cast<ULONG>(answer.size());
  const ULONG code =
      skf.Transmit(token.device(), command.data(), static_cast<ULONG>(command.size()), answer.data(), &length);
  if (code != SAR_OK) return fail("SKF_Transmit", code);
  // The last two bytes of the answer are the status word. A 2-byte answer prints no data, only the
  // status word.
  if (length < 2 || length > answer.size()) {
    fprintf(stderr, "skftool: the answer of %u bytes has no status word\n", length);
    return exit_skf_error;
  }
  printf("Data: %s\n", length > 2 ? to_hex(answer.data(), length - 2).c_str() : "(none)");
  printf("SW:   %s\n", to_hex(answer.data() + length - 2, 2).c_str());
  return exit_ok;
}

// Cancels the library's wait on SIGINT or SIGTERM, or after `seconds`.
class wait_canceller {
public:
  // The signals are blocked before the watcher starts, so the new thread inherits the mask and the
  // signals stay pending for sigtimedwait instead of ending the process.
  wait_canceller(skf_library& skf, unsigned long seconds) : skf_(skf), seconds_(seconds) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    thread_ = std::thread([this] { watch(); });
  }
  ~wait_canceller() {
    done_ = true;
    thread_.join();
    // The signals are unblocked only after the watcher has stopped, so none is lost between the
    // two.
    pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
  }
  bool fired() const { return fired_; }

private:
  void watch() {
    const auto start = std::chrono::steady_clock::now();
    // The 100 ms tick bounds how late the watcher notices done_ or the timeout.
    const struct timespec tick = {0, 100 * 1000 * 1000};
    while (!done_) {
      const bool signalled = sigtimedwait(&signals_, nullptr, &tick) > 0;
      // A `seconds` of 0 means there is no timeout, only the signals.
      const bool expired = seconds_ > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds_);
      // fired_ makes the cancel happen at most once, even if more signals arrive.
      if ((signalled || expired) && !fired_) {
        fired_ = true;
        skf_.CancelWaitForDevEvent();
      }
    }
  }

  skf_library& skf_;
  unsigned long seconds_;
  sigset_t signals_;
  std::atomic<bool> done_{false};
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

int run_wait(skf_library& skf, const invocation& call) {
  unsigned long events = 0, seconds = 0;
  for (size_t i = 0; i < call.args.size(); ++i) {
    const std::string& a = call.args[i];
    const bool has_value = i + 1 < call.args.size();
    // Each option needs a value in range; --events takes 1 to 1000000 and --seconds takes 1 to
    // 86400. Anything else is a usage error.
    if (a == "--events" && has_value && parse_number(call.args[i + 1], 1, 1000000, events)) {
      ++i;
    } else if (a == "--seconds" && has_value && parse_number(call.args[i + 1], 1, 86400, seconds)) {
      ++i;
    } else {
      fprintf(stderr, "skftool: wait takes --events N and --seconds S\n");
      return exit_usage;
    }
  }
  if (!has_entry(reinterpret_cast<void*>(skf.WaitForDevEvent), "SKF_WaitForDevEvent") ||
      !has_entry(reinterpret_cast<void*>(skf.CancelWaitForDevEvent), "SKF_CancelWaitForDevEvent"))
    return exit_no_library;

  // The canceller lives for the whole loop, and its destructor joins the watcher when run_wait
  // returns.
  wait_canceller canceller(skf, seconds);
  printf("Waiting for tokens to be inserted or removed%s...\n", seconds ? "" : " (Ctrl-C ends)");
  fflush(stdout);
  // An event count of 0 waits for events until the wait is cancelled.
  for (unsigned long seen = 0; events == 0 || seen < events;) {
    char names[1024];
    ULONG length = sizeof names;
    ULONG event = 0;
    const ULONG code = skf.WaitForDevEvent(names, &length, &event);
    // The wait ends with SAR_NOT_EVENTERR when cancelled. fired() tells whether the timer or a
    // signal here caused it, or something else did.
    if (code == SAR_NOT_EVENTERR) {
      printf("%s\n", canceller.fired() ? "Stopped waiting." : "The wait was cancelled.");
      return exit_ok;
    }
    if (code != SAR_OK) return fail("SKF_WaitForDevEvent", code);
    if (event == DEV_EVENT_NONE) continue;
    // The reported length is clipped to the buffer before the name list is split.
    for (const auto& name : split_name_list(names, std::min<size_t>(length, sizeof names)))
      printf("%s: %s\n", event == DEV_EVENT_ARRIVAL ? "Inserted" : "Removed", name.c_str());
    fflush(stdout);
    // Each event counts once, however many token names it lists.
    ++seen;
  }
  return exit_ok;
}

}  // namespace

// The table is built on the first call and shared by every later call.
const std::vector<command>& commands() {
  static const std::vector<command> table = {
      {"list", "", "list the tokens present", run_list},
      {"info", "", "show a token's device information", run_info},
      {"random", "COUNT", "print COUNT random bytes from the token, in hex", run_random},
      {"set-label", "LABEL", "set the token's label (at most 31 characters)", run_set_label},
      {"transmit", "HEX", "send a raw command unit; prints the answer and its status word", run_transmit},
      {"wait", "[--events N] [--seconds S]", "report tokens being inserted and removed", run_wait},
      {"app", "list|create|delete", "list, create or delete applications (device key for the last two)", run_app},
      {"pin", "info|verify|change|unblock", "show, verify, change or unblock an application's PINs",
       run_pin},
      {"file", "list|read|write|delete", "list, read, write or delete an application's files", run_file},
      {"container", "list|create|delete", "list, create or delete an application's containers",
       run_container},
      {"cert", "list|import|export|delete", "list, import, export or delete containers' certificates",
       run_cert},
      {"key", "gen|export", "generate a container's SM2 or RSA signing pair, or export a public key as PEM",
       run_key},
      {"sign", "APP CONTAINER [INPUT]", "sign a document with the container's key (SM2 or RSA)", run_sign},
      {"verify", "APP CONTAINER|--pubkey FILE SIG [INPUT]", "check an SM2 or RSA signature on the token",
       run_verify},
      {"encrypt", "APP CONTAINER KEY|--pubkey FILE [INPUT]", "encrypt to an SM2 public key (DER ciphertext)",
       run_encrypt},
      {"decrypt", "APP CONTAINER sign|exchange [INPUT]", "decrypt an SM2 ciphertext with a container's key",
       run_decrypt},
      {"digest", "sm3|sha1|sha256 [INPUT]", "hash a document on the token (--pubkey for SM2's Z)", run_digest},
      {"req", "APP CONTAINER --subject DN", "write a certificate request signed by the token (PEM)", run_req},
      {"finger", "list|enroll|verify|delete", "show, enroll or delete fingerprints; verify with a finger",
       run_finger},
  };
  return table;
}

}  // namespace skftool
