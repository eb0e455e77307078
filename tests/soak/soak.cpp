// The soak: several processes, each with several threads, work on one
// virtual token for a bounded time with a random mix of operations whose
// every result is checked: random bytes, device information, OEM and file
// writes read back, labels under the device lock, digests the token computes,
// SM2 signatures and cipher texts it makes, SM4 round trips and MACs with
// session keys, and RSA signatures and decryptions, each checked by OpenSSL
// as well. With faults on, the token process is killed
// (SIGKILL) and started again on the same store at intervals meanwhile:
// every call must still return within its bound, the workers connect again,
// and every acknowledged write must read back.
//
//   vk_soak [--seconds N] [--processes N] [--threads N] [--fault-every MS]
//
// Prints the figures; exits 1 on any wrong result or worker crash.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device_key.h"
#include "soak_board.h"
#include "soak_worker.h"
#include "virtual_bus.h"

namespace soak {
namespace {

using std::chrono::milliseconds;

struct options {
  unsigned seconds = 10;
  int processes = 3;
  int threads = 3;
  unsigned fault_every_ms = 0;  // 0: no faults
};

constexpr char serial[] = "SOAK0001";
// A killed token stays down this long before it is started again.
constexpr unsigned outage_ms = 300;
// No crash this close to the end, so the workers have time to recover.
constexpr unsigned quiet_end_ms = 2000;

bool parse(int argc, char** argv, options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value < 0) return false;
    if (name == "--seconds") o.seconds = unsigned(value);
    else if (name == "--processes") o.processes = int(value);
    else if (name == "--threads") o.threads = int(value);
    else if (name == "--fault-every") o.fault_every_ms = unsigned(value);
    else return false;
  }
  return argc % 2 == 1 && o.processes > 0 && o.threads > 0 && o.processes * o.threads <= max_workers;
}

// The applications the workers share, made by a process of its own that
// authenticates with the factory device key.
bool prepare_applications() {
  const pid_t child = fork();
  if (child == 0) {
    ULONG rc = SAR_FAIL;
    {
      skf_test::skf_api api;
      DEVHANDLE h = nullptr;
      std::string name = serial, admin = admin_pin, user = user_pin;
      BYTE challenge[16] = {};
      HAPPLICATION created = nullptr;
      if (api.SKF_ConnectDev(name.data(), &h) == SAR_OK && api.SKF_GenRandom(h, challenge, 8) == SAR_OK) {
        auto answer = skf_test::sm4_ecb_block(reinterpret_cast<const BYTE*>(skf_test::default_auth_key), challenge);
        rc = api.SKF_DevAuth(h, answer.data(), ULONG(answer.size()));
        for (std::string app : {application_name, rsa_application_name}) {
          if (rc == SAR_OK)
            rc = api.SKF_CreateApplication(h, app.data(), admin.data(), 10, user.data(), 10, SECURE_ANYONE_ACCOUNT,
                                           &created);
        }
        api.SKF_DisConnectDev(h);
      }
    }
    std::exit(rc == SAR_OK ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A forked worker process: its own library instance and threads.
[[noreturn]] void run_process(board& shared, const options& o, int process, clock_type::time_point deadline) {
  {
    skf_test::skf_api api;
    std::vector<std::thread> threads;
    for (int t = 0; t < o.threads; ++t) {
      threads.emplace_back([&, t] {
        worker w(api, shared, {.serial = serial, .slot = process * o.threads + t});
        w.run(deadline);
      });
    }
    for (std::thread& t : threads) t.join();
  }
  std::exit(0);  // through the leak check
}

// Kills the token process and starts it again until the quiet end.
unsigned inject_faults(skf_test::virtual_bus& bus, board& shared, const options& o, clock_type::time_point deadline) {
  unsigned crashes = 0;
  if (o.fault_every_ms == 0) return crashes;
  const auto last_crash = deadline - milliseconds(quiet_end_ms);
  for (;;) {
    std::this_thread::sleep_for(milliseconds(o.fault_every_ms));
    if (clock_type::now() >= last_crash) return crashes;
    // Counted before the kill, so every call it breaks sees it.
    ++shared.crashes;
    bus.crash();
    ++crashes;
    std::this_thread::sleep_for(milliseconds(outage_ms));
    bus.restart();
    bus.plug(serial);
  }
}

int soak(const options& o) {
  skf_test::virtual_bus bus;
  bus.plug(serial);
  if (!prepare_applications()) throw std::runtime_error("the soak's applications could not be made");
  board& shared = *board::create();
  const auto started = clock_type::now();
  const auto deadline = started + std::chrono::seconds(o.seconds);
  std::vector<pid_t> children;
  for (int p = 0; p < o.processes; ++p) {
    const pid_t child = fork();
    if (child == 0) run_process(shared, o, p, deadline);
    children.push_back(child);
  }
  const unsigned crashes = inject_faults(bus, shared, o, deadline);
  int broken_processes = 0;
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++broken_processes;
  }
  const double took = std::chrono::duration<double>(clock_type::now() - started).count();

  uint64_t operations = 0, failures = 0, crash_failures = 0, reconnects = 0, slowest = 0;
  for (int w = 0; w < o.processes * o.threads; ++w) {
    const worker_figures& f = shared.workers[w];
    operations += f.operations;
    failures += f.failures;
    crash_failures += f.crash_failures;
    reconnects += f.reconnects;
    slowest = std::max<uint64_t>(slowest, f.slowest_call_ms);
  }
  std::printf("soak: %d processes x %d threads, %.1f s: %llu operations, %llu failures, %u token crashes, "
              "%llu calls failed by them, %llu reconnects, slowest call %llu ms, %d processes ended badly\n",
              o.processes, o.threads, took, (unsigned long long)operations, (unsigned long long)failures, crashes,
              (unsigned long long)crash_failures, (unsigned long long)reconnects, (unsigned long long)slowest,
              broken_processes);
  return failures == 0 && broken_processes == 0 && operations > 0 ? 0 : 1;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
  soak::options o;
  if (!soak::parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: vk_soak [--seconds N] [--processes N] [--threads N] [--fault-every MS]\n");
    return 2;
  }
  try {
    return soak::soak(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 1;
  }
}
