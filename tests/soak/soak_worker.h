#pragma once
// One soak thread: connects to the token, opens the soak's application as
// its user, and runs a random mix of operations until the deadline, checking
// every result. A call that fails because the token process died (a crash
// counted on the board since this thread connected) is not a wrong result:
// the thread connects again and carries on, and its OEM slot and its file
// must then hold what the token acknowledged.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "skf_api.h"
#include "sm2_openssl.h"
#include "soak_board.h"

namespace soak {

// The applications every worker opens, made before they start: the first
// holds each worker's file and SM2 container, the second its RSA container
// (a token keeps at most 16 containers in an application).
inline constexpr char application_name[] = "soak";
inline constexpr char rsa_application_name[] = "soak rsa";
inline constexpr char admin_pin[] = "admin123";
inline constexpr char user_pin[] = "user1234";

using clock_type = std::chrono::steady_clock;

inline constexpr unsigned lock_wait_ms = 10000;

// A return code as the SKF headers write it: 0x0A000001.
std::string hex(ULONG value);

struct worker_settings {
  std::string serial;
  int slot = 0;                      // this thread's figures and OEM slot
  unsigned call_bound_ms = 12000;    // the longest any call may take
  unsigned reconnect_bound_ms = 30000;
};

class worker {
public:
  worker(skf_test::skf_api& api, board& shared, worker_settings settings);
  void run(clock_type::time_point deadline);

private:
  using oem_bytes = std::array<BYTE, 16>;
  using file_bytes = std::array<BYTE, 256>;
  struct operation {
    const char* name;
    bool (worker::*run)();
  };
  static const operation operations[];

  bool random_bytes();
  bool device_information();
  bool hardware_serial();
  bool oem_slot();
  bool label_under_lock();
  bool file_write();
  bool token_digest();
  bool token_signature();
  bool encryption_round_trip();
  bool sm4_round_trip();
  bool token_mac();
  bool sm4_round_trip_locked();
  bool token_mac_locked();
  bool rsa_signature();
  bool rsa_decryption();

  // Runs one SKF call, timing it: true when it returned SAR_OK.
  template <class Call>
  bool call(const char* what, Call&& body);
  bool wrong(const std::string& what);
  // Whether the last operation failed because the token process died: a
  // call returned an error after a crash counted since this connection.
  bool failed_by_crash() const;
  bool connect();
  // A new connection, the old one closed, and the token checked to hold
  // what it acknowledged; tried again when the token dies meanwhile.
  bool reconnect();
  bool read_slot(oem_bytes& out);
  bool slot_holds_what_was_acknowledged();
  bool open_applications();
  bool open_application(const char* name, HAPPLICATION& opened);
  bool create_file();
  bool read_file(file_bytes& out);
  bool file_holds_what_was_acknowledged();
  bool create_signing_key();
  bool signing_key_is_kept();
  bool create_rsa_key();
  bool rsa_key_is_kept();
  // Runs `body` holding the device lock, which every process honours.
  template <class Body>
  bool under_device_lock(Body&& body);
  // A session key of the thread's container set to `value`: true when made.
  bool set_session_key(ULONG algorithm, const std::vector<BYTE>& value, HANDLE& key);
  // A call that asks the output's size first, then fills exactly that much.
  template <class Call>
  bool sized_call(const char* what, std::vector<BYTE>& out, Call&& body);

  skf_test::skf_api& api_;
  board& board_;
  worker_figures& figures_;
  worker_settings settings_;
  std::mt19937 random_;
  DEVHANDLE handle_ = nullptr;
  uint32_t crashes_at_connect_ = 0;
  bool call_failed_ = false;  // the last call returned an error code
  bool hung_ = false;         // the last call took longer than the bound
  std::string problem_;
  // First answers, which every later one must equal.
  std::optional<ULONG> max_buffer_;
  std::vector<BYTE> hardware_serial_;
  std::vector<BYTE> last_random_;
  // The OEM slot: the last write the token acknowledged, and one whose
  // answer was lost to a crash (it may or may not have landed).
  oem_bytes acknowledged_{};
  std::optional<oem_bytes> in_doubt_;
  unsigned labels_ = 0;
  // The same for this thread's file in the application.
  HAPPLICATION application_ = nullptr;
  std::string file_name_;
  file_bytes file_acknowledged_{};
  std::optional<file_bytes> file_in_doubt_;
  // This thread's container with the SM2 pair the token made for it, and
  // an SM2 pair of the host's for the encryption round trips.
  HCONTAINER container_ = nullptr;
  ECCPUBLICKEYBLOB signing_public_{};
  skf_test::pkey_ptr signing_key_;
  skf_test::pkey_ptr host_key_;
  // This thread's RSA container, in the second application, and the public
  // half of the pair the token made for it.
  HAPPLICATION rsa_application_ = nullptr;
  HCONTAINER rsa_container_ = nullptr;
  RSAPUBLICKEYBLOB rsa_public_{};
};

template <class Call>
bool worker::call(const char* what, Call&& body) {
  const auto started = clock_type::now();
  const ULONG rc = body();
  const uint64_t took = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - started).count());
  uint64_t slowest = figures_.slowest_call_ms.load();
  while (took > slowest && !figures_.slowest_call_ms.compare_exchange_weak(slowest, took)) {
  }
  if (took > settings_.call_bound_ms) {
    hung_ = true;
    problem_ = std::string(what) + " took " + std::to_string(took) + " ms";
    return false;
  }
  if (rc != SAR_OK) {
    call_failed_ = true;
    problem_ = std::string(what) + " returned " + hex(rc);
    return false;
  }
  return true;
}

template <class Body>
bool worker::under_device_lock(Body&& body) {
  if (!call("SKF_LockDev", [&] { return api_.SKF_LockDev(handle_, lock_wait_ms); })) return false;
  const bool right = body();
  api_.SKF_UnlockDev(handle_);
  return right;
}

template <class Call>
bool worker::sized_call(const char* what, std::vector<BYTE>& out, Call&& body) {
  ULONG length = 0;
  if (!call(what, [&] { return body(nullptr, &length); })) return false;
  out.resize(length);
  if (!call(what, [&] { return body(out.data(), &length); })) return false;
  if (length > out.size()) return wrong(std::string(what) + " gave more than the size it asked for");
  out.resize(length);
  return true;
}

}  // namespace soak
