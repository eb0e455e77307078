// skftool finger: the fingerprints an application keeps for its PINs, and a
// finger on the token's sensor in place of a PIN.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "object_commands.h"
#include "object_session.h"
#include "text.h"

namespace skftool {
namespace {

// Numeric fingers stop at 254, so the all_fingers value 0xFF can only be reached by the word
// "all".
constexpr unsigned long max_finger = 254;
constexpr ULONG all_fingers = 0xFF;
// A press of an enrolment is asked for again at this pace, for this long.
constexpr auto press_pause = std::chrono::milliseconds(300);
// 200 polls at 300 ms each allow about one minute of sleeping, plus the time of the calls.
constexpr int most_press_polls = 200;

// The optional PIN type after `at` positional arguments.
bool parse_type(const arguments& args, size_t at, ULONG& type) {
  // An absent argument reaches parse_pin_type as an empty string; callers set `type` to USER_TYPE
  // before calling.
  return parse_pin_type(args.positional.size() > at ? args.positional[at] : "", type);
}

bool parse_finger(const std::string& text, bool all_allowed, ULONG& finger) {
  unsigned long n = 0;
  // "all" is recognised only when the caller allows it: delete does, enroll does not, and there
  // "all" gets the message without "or all".
  if (all_allowed && text == "all") {
    finger = all_fingers;
    return true;
  }
  // Any number outside 0 to 254, e.g. "255", falls through to the error.
  if (parse_number(text, 0, max_finger, n)) {
    finger = static_cast<ULONG>(n);
    return true;
  }
  fprintf(stderr, "skftool: a finger is a number from 0 to %lu%s, not \"%s\"\n", max_finger,
          all_allowed ? " or all" : "", text.c_str());
  return false;
}

// Tries left of a refused verification, as the token counts them.
int refused(const char* what, ULONG code, ULONG retries) {
  const int exit = fail(what, code);
  // The retry count is printed only for a wrong PIN; the exit code is fail's either way.
  if (code == SAR_PIN_INCORRECT) fprintf(stderr, "skftool: %u tries left\n", retries);
  return exit;
}

int finger_list(skf_library& skf, const invocation& call, const arguments& args) {
  ULONG type = USER_TYPE;
  if (!parse_type(args, 1, type)) return exit_usage;
  if (!SKFTOOL_HAS(skf, GetFingerInfo)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  ULONG enabled = 0, enrolled = 0, most = 0, left = 0, size = 0;
  // The first call, with a null record, asks only for the record's size; the second reads the
  // record into a buffer that large.
  ULONG code = skf.GetFingerInfo(session.app(), type, &enabled, &enrolled, &most, &left, nullptr, &size);
  std::vector<BYTE> record(size);
  if (code == SAR_OK)
    code = skf.GetFingerInfo(session.app(), type, &enabled, &enrolled, &most, &left, record.data(), &size);
  // If the first call fails, the second is skipped and that first code is reported.
  if (code != SAR_OK) return fail("SKF_GetFingerInfo", code);
  printf("Fingerprints for the %s of %s: %s, %u enrolled, %u of %u tries left%s\n", pin_type_name(type),
         session.name().c_str(), enabled ? "on" : "off", enrolled, left, most, left == 0 ? " (locked)" : "");
  // A zero-size record prints "(none)" instead of empty hex.
  printf("Sensor record: %s\n", size ? to_hex(record.data(), size).c_str() : "(none)");
  return exit_ok;
}

int finger_enroll(skf_library& skf, const invocation& call, const arguments& args) {
  ULONG finger = 0, type = USER_TYPE;
  if (!parse_finger(args.positional[1], false, finger) || !parse_type(args, 2, type)) return exit_usage;
  if (!SKFTOOL_HAS(skf, EnrollFingerInit) || !SKFTOOL_HAS(skf, EnrollFinger)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  // The prompt is printed and flushed before EnrollFingerInit, so it shows up even when stdout is
  // buffered, e.g. piped.
  printf("Place finger %u on the sensor.\n", finger);
  fflush(stdout);
  // The login uses the PIN type the fingerprint is enrolled for, so enrolling for admin needs the
  // admin PIN.
  const int exit = session.with_login("SKF_EnrollFingerInit", type,
                                      [&] { return skf.EnrollFingerInit(session.app(), type, finger); });
  if (exit != exit_ok) return exit;
  ULONG last_step = 0;
  // Polls until SAR_OK, which finishes. XAR_TOKEN_WAITING means keep waiting, and any other code
  // ends the enrolment.
  for (int poll = 0; poll < most_press_polls; ++poll) {
    ULONG step = 0;
    const ULONG code = skf.EnrollFinger(session.app(), type, finger, &step);
    if (code == SAR_OK) {
      printf("Finger %u enrolled for the %s of %s.\n", finger, pin_type_name(type), session.name().c_str());
      return exit_ok;
    }
    if (code != XAR_TOKEN_WAITING) return fail("SKF_EnrollFinger", code);
    // A new line appears only when the remaining count changes. last_step starts at 0, so a step
    // of 0 prints nothing, and steps 3, 3, 2 print "3 more" once and then "2 more".
    if (step != last_step) {
      printf("Lift the finger and place it again (%u more).\n", step);
      fflush(stdout);
      last_step = step;
    }
    std::this_thread::sleep_for(press_pause);
  }
  // Running out of polls is reported through fail as if the token had timed out.
  return fail("SKF_EnrollFinger", SAR_TIMEOUTERR);
}

int finger_verify(skf_library& skf, const invocation& call, const arguments& args) {
  ULONG type = USER_TYPE;
  if (!parse_type(args, 1, type)) return exit_usage;
  if (!SKFTOOL_HAS(skf, VerifyPIN)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  printf("Place a finger on the sensor.\n");
  fflush(stdout);
  // No PIN text: the token's sensor stands in for the PIN.
  char no_pin[] = "";
  ULONG retries = 0;
  // Called directly rather than through with_login, since this call is the verification itself.
  const ULONG code = skf.VerifyPIN(session.app(), type, no_pin, &retries);
  if (code != SAR_OK) return refused("SKF_VerifyPIN", code, retries);
  printf("%s of %s verified by fingerprint.\n", pin_type_name(type), session.name().c_str());
  return exit_ok;
}

int finger_delete(skf_library& skf, const invocation& call, const arguments& args) {
  ULONG finger = 0, type = USER_TYPE;
  // Here "all" is accepted and becomes all_fingers; the message below tells the two cases apart.
  if (!parse_finger(args.positional[1], true, finger) || !parse_type(args, 2, type)) return exit_usage;
  if (!SKFTOOL_HAS(skf, DeleteFinger)) return exit_no_library;
  app_session session(skf, call, args.positional[0]);
  if (session.status() != exit_ok) return session.status();
  const int exit = session.with_login("SKF_DeleteFinger", type,
                                      [&] { return skf.DeleteFinger(session.app(), type, finger); });
  if (exit != exit_ok) return exit;
  if (finger == all_fingers)
    printf("Every finger of the %s of %s deleted.\n", pin_type_name(type), session.name().c_str());
  else
    printf("Finger %u of the %s of %s deleted.\n", finger, pin_type_name(type), session.name().c_str());
  return exit_ok;
}

}  // namespace

int run_finger(skf_library& skf, const invocation& call) {
  // Every subcommand takes an optional user or admin PIN type as its last positional, which is why
  // each maximum is one above its minimum.
  static const std::vector<subcommand> table = {
      {"list", "APP [user|admin]", finger_list, 1, 2, {}},
      {"enroll", "APP FINGER [user|admin]", finger_enroll, 2, 3, {}},
      {"verify", "APP [user|admin]", finger_verify, 1, 2, {}},
      {"delete", "APP FINGER|all [user|admin]", finger_delete, 2, 3, {}},
  };
  return run_subcommand("finger", table, skf, call);
}

}  // namespace skftool
