// End to end over a private virtual bus: the transports against the virtual
// token's endpoints, in every variant, with faults injected by the token.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "bus/echo_command_handler.h"
#include "bus/io_service.h"
#include "bus/virtual_token.h"
#include "core/token_interpreter.h"
#include "temp_dir.h"
#include "transport/device_access.h"
#include "transport/device_manager.h"
#include "transport/device_winhid.h"
#include "transport/device_winhid_ctrl_io.h"
#include "transport/device_winhid_hs.h"
#include "transport/device_winrpc.h"
#include "transport/device_winscsi.h"

namespace veltrakey::testing {
namespace {

using tokensim::token_variant;
using clock_type = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;

// A bus, an empty sysfs tree (so no real device joins in) and a manager.
struct private_bus {
  // The bus directory is made owner-only, as discovery ignores a bus directory others may write.
  // The environment points discovery at this bus and the service socket into service_dir. The
  // sysfs root is an empty tree. The sandbox lambda reads sandboxed when called, so start_service
  // changes later queries.
  private_bus() {
    chmod(bus.path().c_str(), 0700);
    setenv("VELTRAKEY_VBUS", bus.path().c_str(), 1);
    setenv("VELKON_IOSVR", (service_dir.path() + "/VelkonIOSvr").c_str(), 1);
    manager.set_sysfs_root(sys.path());
    manager.set_sandbox_query([this] { return sandbox_answer{true, sandboxed}; });
    manager.rpc_discoverer().set_pipe_timeout(2000);
  }
  ~private_bus() {
    // Tokens are unplugged before the service stops, and the variables are cleared so later tests
    // don't find this bus.
    for (auto& t : tokens) t->unplug();
    service.stop();
    unsetenv("VELTRAKEY_VBUS");
    unsetenv("VELKON_IOSVR");
  }
  tokensim::virtual_token& plug(token_variant v, const std::string& serial,
                                std::shared_ptr<tokensim::command_handler> handler = nullptr) {
    // Tokens default to the echo handler. Each sits behind a shared_ptr, so the returned reference
    // stays valid as the vector grows.
    if (!handler) handler = std::make_shared<tokensim::echo_command_handler>();
    tokens.push_back(std::make_shared<tokensim::virtual_token>(v, serial, handler));
    EXPECT_TRUE(tokens.back()->plug(bus.path()));
    return *tokens.back();
  }
  void start_service() {
    ASSERT_TRUE(service.start(service_dir.path() + "/VelkonIOSvr"));
    // sandboxed is set only once the service runs; a failed start returns before it.
    sandboxed = true;
  }
  // The manager's object for a token, opened.
  device_base* open_device(const tokensim::virtual_token& token) {
    // Refresh first so tokens plugged since the last scan have manager objects. The match is by
    // path, and the object is returned even if opening failed.
    access.refresh(nullptr);
    for (const auto& d : manager.devices()) {
      if (token.path() == d->path()) {
        EXPECT_EQ(access.open(d.get()), 0);
        return d.get();
      }
    }
    ADD_FAILURE() << "not found: " << token.path();
    return nullptr;
  }

  // Members are destroyed in reverse order: the service goes before the tokens its lambda reads,
  // and the temp directories go last.
  temp_dir bus, sys, service_dir;
  device_manager manager;
  device_access access {manager};
  bool sandboxed = false;
  std::vector<std::shared_ptr<tokensim::virtual_token>> tokens;
  // The lambda returns the token list as it is when called, not as it was at construction.
  tokensim::io_service service {[this] { return tokens; }};
};

bytes echo_of(const bytes& command) {
  // The echo handler answers with the command followed by status 90 00.
  bytes answer = command;
  answer.push_back(0x90);
  answer.push_back(0x00);
  return answer;
}

int exchange(device_base* device, const bytes& command, bytes* answer) {
  uint8_t buffer[2048];
  size_t length = sizeof(buffer);
  const int rc = device->transceive(command.data(), command.size(), buffer, &length);
  // On failure the answer is emptied, which the fault cases check.
  answer->assign(buffer, buffer + (rc == 0 ? length : 0));
  return rc;
}

bytes sample_command(size_t n) {
  bytes c(n);
  // A varying byte pattern (5, 18, 31, …), so shifted or reordered data fails the comparison.
  for (size_t i = 0; i < n; ++i) c[i] = uint8_t(i * 13 + 5);
  return c;
}

// A bulk block that encrypts input with SM4-ECB into output.
bulk_block sm4_ecb_encryption(const bytes& input, bytes& output, size_t* out_length) {
  // The block points into input and output, so both must outlive it. The output capacity is the
  // output vector's current size.
  bulk_block block;
  block.algorithm = 0x401;
  block.direction = 1;
  block.input = input.data();
  block.length = input.size();
  block.output = output.data();
  block.output_capacity = output.size();
  block.output_length = out_length;
  return block;
}

template <typename T>
bool is(device_base* d) {
  return dynamic_cast<T*>(d) != nullptr;
}

TEST(VirtualBus, EveryTransportCarriesACommandAndItsAnswer) {
  private_bus b;
  auto& hs = b.plug(token_variant::hid_hs, "HS01");
  auto& ctrl = b.plug(token_variant::hid_ctrl_io, "CT01");
  auto& longr = b.plug(token_variant::hid_long, "LG01");
  auto& disk = b.plug(token_variant::scsi, "SC01");
  // Each of the four tokens is found, and nothing from the empty sysfs tree.
  EXPECT_EQ(b.access.refresh(nullptr), 4);

  struct route {
    tokensim::virtual_token* token;
    bool (*expected_class)(device_base*);
    // The longest command length each route is checked with.
    size_t longest;
  } routes[] = {
      {&hs, is<device_winhid_hs>, 1000},
      {&ctrl, is<device_winhid_ctrl_io>, 1000},
      {&longr, is<device_winhid>, 1067},
      {&disk, is<device_winscsi>, 2000},
  };
  for (const auto& r : routes) {
    device_base* d = b.open_device(*r.token);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(r.expected_class(d)) << r.token->path();
    // Several lengths up to the route's longest, each of which must come back echoed.
    for (size_t n : {size_t(5), size_t(40), size_t(41), size_t(103), r.longest}) {
      const bytes command = sample_command(n);
      bytes answer;
      ASSERT_EQ(exchange(d, command, &answer), 0) << r.token->path() << " n=" << n;
      EXPECT_EQ(answer, echo_of(command)) << r.token->path() << " n=" << n;
    }
  }
}

TEST(VirtualBus, ServiceTransportInASandbox) {
  private_bus b;
  auto& disk = b.plug(token_variant::scsi, "RP01");
  b.plug(token_variant::hid_hs, "HS02");
  b.start_service();
  // With the service running and sandboxed set, the manager opens the disk through the service
  // transport.
  device_base* d = b.open_device(disk);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(is<device_winrpc>(d));
  EXPECT_GT(static_cast<device_winrpc*>(d)->service_handle(), 0);
  const bytes command = sample_command(300);
  bytes answer;
  ASSERT_EQ(exchange(d, command, &answer), 0);
  EXPECT_EQ(answer, echo_of(command));
  // The separate send and receive requests carry the same exchange.
  ASSERT_EQ(d->send_command(command.data(), command.size()), 0);
  uint8_t buffer[2048];
  size_t length = sizeof(buffer);
  ASSERT_EQ(d->receive_response(buffer, &length), 0);
  EXPECT_EQ(bytes(buffer, buffer + length), echo_of(command));
  EXPECT_EQ(d->probe(), 0);
  EXPECT_EQ(d->close(), 0);
  // The service handle is positive while open and -1 after close.
  EXPECT_EQ(static_cast<device_winrpc*>(d)->service_handle(), -1);
}

TEST(VirtualBus, TheTokenCoreAnswersThroughEveryTransport) {
  private_bus b;
  // One token state behind all four presentations, so every route must
  // deliver the same device information.
  auto core = std::make_shared<tokensim::token_interpreter>(std::string(), "TS0000000042");
  std::vector<tokensim::virtual_token*> presented = {
      &b.plug(token_variant::hid_hs, "C1", core), &b.plug(token_variant::hid_ctrl_io, "C2", core),
      &b.plug(token_variant::hid_long, "C3", core), &b.plug(token_variant::scsi, "C4", core)};
  const bytes device_info = {0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
  bytes first;
  for (auto* token : presented) {
    device_base* d = b.open_device(*token);
    ASSERT_NE(d, nullptr);
    bytes answer;
    ASSERT_EQ(exchange(d, device_info, &answer), 0) << token->path();
    ASSERT_GT(answer.size(), 2u);
    EXPECT_EQ(bytes(answer.end() - 2, answer.end()), (bytes{0x90, 0x00})) << token->path();
    // The first answer is the reference for the other three routes.
    if (first.empty()) first = answer;
    EXPECT_EQ(answer, first) << token->path();
  }
}

TEST(VirtualBus, BulkPathOverScsi) {
  private_bus b;
  auto& disk = b.plug(token_variant::scsi, "BK01");
  device_base* d = b.open_device(disk);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->probe(), 0);
  uint32_t limit = 0;
  ASSERT_EQ(d->query_limit(&limit), 0);
  // The token reports 4096; the test below shows 1024 once the query fails.
  EXPECT_EQ(limit, 4096u);
  EXPECT_EQ(d->bulk_mode(true), 0);
  const bytes input = sample_command(600);
  bytes output(600);
  size_t out_length = 0;
  bulk_block block = sm4_ecb_encryption(input, output, &out_length);
  ASSERT_EQ(d->bulk_transfer(block), 0);
  EXPECT_EQ(out_length, 600u);
  EXPECT_EQ(output, input);  // the simulator's bulk path without a cipher gives the block back

  disk.hub().set_bulk_limit(0);  // the limit query now fails
  // query_limit still returns 0 when the token's limit query fails, and the object falls back to
  // 1024.
  ASSERT_EQ(d->query_limit(&limit), 0);
  EXPECT_EQ(limit, 1024u);
}

// Behind a token core the bulk path runs the session key and mode of the
// last Init: a key set in the MAC container every token carries, SM4-ECB.
TEST(VirtualBus, BulkPathRunsTheCipherOfTheLastInit) {
  private_bus b;
  auto& disk = b.plug(token_variant::scsi, "BK02", std::make_shared<tokensim::token_interpreter>(std::string(), "BK02"));
  device_base* d = b.open_device(disk);
  ASSERT_NE(d, nullptr);
  const bytes key(16, 0x5D);
  bytes set_key = {0xC0, 0x12, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x04, 0x01};
  set_key.insert(set_key.end(), key.begin(), key.end());
  // The key is zero-filled to 32 bytes, as the client's set_session_key does.
  set_key.insert(set_key.end(), 16, 0);
  set_key.insert(set_key.end(), {0x00, 0x00});
  bytes answer;
  ASSERT_EQ(exchange(d, set_key, &answer), 0);
  ASSERT_EQ(answer.size(), 4u);
  ASSERT_EQ(bytes(answer.end() - 2, answer.end()), (bytes{0x90, 0x00}));
  // The key handle from the previous answer goes into the Init command.
  const bytes init = {0x80, 0xA4, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00, 0x01, answer[0], answer[1],
                      0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(exchange(d, init, &answer), 0);
  ASSERT_EQ(answer, (bytes{0x90, 0x00}));

  uint32_t limit = 0;
  ASSERT_EQ(d->query_limit(&limit), 0);
  EXPECT_EQ(d->bulk_mode(true), 0);
  const bytes input = sample_command(608);
  // expected has 16 spare bytes and is cut to what the encryption wrote. 608 is 38 whole blocks,
  // so padding is off.
  bytes output(608), expected(608 + 16);
  size_t out_length = 0;
  bulk_block block = sm4_ecb_encryption(input, output, &out_length);
  ASSERT_EQ(d->bulk_transfer(block), 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, expected.data(), &n, input.data(), static_cast<int>(input.size()));
  EVP_CIPHER_CTX_free(ctx);
  expected.resize(static_cast<size_t>(n));
  EXPECT_EQ(out_length, 608u);
  EXPECT_EQ(output, expected);
  // a block for another algorithm than the Init's is refused
  block.algorithm = 0x402;
  // The Init's algorithm stays in force, so a block naming a different one is refused.
  EXPECT_NE(d->bulk_transfer(block), 0);
}

struct fault_case {
  const char* name;
  token_variant variant;
  const char* fault;
  // The return code exchange must give.
  int expected;
};

void run_fault_case(const fault_case& c, bool through_service = false) {
  private_bus b;
  auto& token = b.plug(c.variant, "FT01");
  if (through_service) b.start_service();
  device_base* d = b.open_device(token);
  ASSERT_NE(d, nullptr);
  auto plan = tokensim::parse_fault_plan(c.fault);
  ASSERT_TRUE(plan.has_value()) << c.fault;
  // The fault applies to one command only, so the command after it goes through normally.
  plan->commands = 1;
  token.hub().set_fault(*plan);
  const bytes command = sample_command(70);
  bytes answer;
  const auto start = clock_type::now();
  EXPECT_EQ(exchange(d, command, &answer), c.expected) << c.name;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
  // Bound of the transport's 5 s time-out plus 1.5 s margin, so a lost answer must end in time.
  EXPECT_LT(spent, 5000 + 1500) << c.name;
  if (c.expected != 0) { EXPECT_TRUE(answer.empty()) << c.name; }
  if (c.expected == 0) { EXPECT_EQ(answer, echo_of(command)) << c.name; }

  // The token answers normally afterwards; a hung-up handle needs opening again.
  if (std::string(c.fault) == "disconnect") { ASSERT_EQ(d->open(), 0); }
  const bytes next = sample_command(12);
  ASSERT_EQ(exchange(d, next, &answer), 0) << c.name << " (next command)";
  EXPECT_EQ(answer, echo_of(next)) << c.name;
}

TEST(VirtualBusFaults, FramingFaultsAreReceiveFailures) {
  // Two stale HS answers are still tolerated but three fail. Delay 300 succeeds, while
  // LateAnswerOnLongReports shows 5600 exceeding the time-out.
  const fault_case cases[] = {
      {"hs bad marker", token_variant::hid_hs, "bad-marker", 2},
      {"hs wrong length", token_variant::hid_hs, "wrong-length", 2},
      {"hs two stale answers", token_variant::hid_hs, "stale=2", 0},
      {"hs three stale answers", token_variant::hid_hs, "stale=3", 2},
      {"hs hang-up mid-answer", token_variant::hid_hs, "disconnect", 2},
      {"ctrl empty reports first", token_variant::hid_ctrl_io, "empty=3", 0},
      {"ctrl bad marker", token_variant::hid_ctrl_io, "bad-marker", 2},
      {"ctrl stale answer", token_variant::hid_ctrl_io, "stale=1", 0},
      {"ctrl hang-up", token_variant::hid_ctrl_io, "disconnect", 2},
      {"long wrong length", token_variant::hid_long, "wrong-length", 2},
      {"long stale answer", token_variant::hid_long, "stale=1", 0},
      {"long hang-up", token_variant::hid_long, "disconnect", 2},
      {"scsi bad tag", token_variant::scsi, "bad-marker", 2},
      {"scsi wrong length", token_variant::scsi, "wrong-length", 2},
      {"scsi hang-up", token_variant::scsi, "disconnect", 2},
      {"slow but in time", token_variant::hid_hs, "delay=300", 0},
  };
  for (const auto& c : cases) run_fault_case(c);
}

TEST(VirtualBusFaults, ServiceFaultsAreFailures) {
  // Through the service the same faults give different codes than the direct routes.
  const fault_case cases[] = {
      {"service bad tag", token_variant::scsi, "bad-marker", 2},
      {"service wrong length", token_variant::scsi, "wrong-length", 4},
      {"service gives no answer", token_variant::scsi, "drop", 1},
  };
  for (const auto& c : cases) run_fault_case(c, true);
}

// Lost answers cost the object's time-out (5 s) each.
TEST(VirtualBusFaults, LostAnswerOnHidReports) { run_fault_case({"hs drop", token_variant::hid_hs, "drop", 2}); }
TEST(VirtualBusFaults, LostAnswerOnFeaturePolling) { run_fault_case({"ctrl drop", token_variant::hid_ctrl_io, "drop", 2}); }
TEST(VirtualBusFaults, LateAnswerOnLongReports) { run_fault_case({"long late", token_variant::hid_long, "delay=5600", 2}); }
TEST(VirtualBusFaults, LostAnswerOnScsi) { run_fault_case({"scsi drop", token_variant::scsi, "drop", 2}); }

TEST(VirtualBus, UnplugMarksGoneAndFailsTransfers) {
  private_bus b;
  auto& a = b.plug(token_variant::hid_hs, "UP01");
  auto& c = b.plug(token_variant::hid_hs, "UP02");
  device_base* d = b.open_device(a);
  ASSERT_NE(d, nullptr);
  a.unplug();
  bytes answer;
  // The unplugged token fails the send with 1 without waiting for a time-out.
  EXPECT_EQ(exchange(d, sample_command(8), &answer), 1);  // the send fails at once
  int gone = 0, added = 0;
  // The scan counts one device present and one gone; the object stays until purge.
  EXPECT_EQ(b.manager.refresh(&gone, &added, default_device_filter), 1);
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(d->state(), device_state_gone);
  b.manager.purge();
  // Purge deletes only the gone object, leaving the second token.
  ASSERT_EQ(b.manager.device_count(), 1);
  EXPECT_EQ(std::string(b.manager.devices().front()->path()), c.path());
}

// A connection the token cut (unplugged, or its process ended) starts a new
// token session when it is opened again: the token lost what it held for
// the host. Opening a live connection again keeps the session.
TEST(VirtualBus, ReopeningACutConnectionStartsANewTokenSession) {
  // HID and SCSI each get a fresh bus, since the loop body builds its own private_bus.
  for (const token_variant v : {token_variant::hid_hs, token_variant::scsi}) {
    private_bus b;
    device_base* d = b.open_device(b.plug(v, "TS01"));
    ASSERT_NE(d, nullptr);
    const uint32_t first = d->token_session();
    // Opening a live connection again keeps the session number.
    ASSERT_EQ(b.access.open(d), 0);
    EXPECT_EQ(d->token_session(), first);
    b.tokens.back()->unplug();
    // The same variant and serial give the same path, so the manager's existing object connects to
    // the new token.
    const auto& again = b.plug(v, "TS01");
    ASSERT_EQ(again.path(), d->path());
    ASSERT_EQ(b.access.open(d), 0);
    // The session number goes up by exactly one after the cut.
    EXPECT_EQ(d->token_session(), first + 1);
    bytes answer;
    EXPECT_EQ(exchange(d, sample_command(8), &answer), 0);
    EXPECT_EQ(answer, echo_of(sample_command(8)));
  }
}

// A socket file as a process killed while serving leaves it: bound, then
// closed without being removed, so connections to it are refused.
void leave_abandoned_socket(const std::string& path, int type) {
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // The path must fit with its terminating zero, which memcpy copies.
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, type, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  // Closing without unlink leaves the socket file behind, so connections to it are refused.
  close(fd);
}

TEST(VirtualBus, PlugTakesOverASocketNobodyServes) {
  private_bus b;
  auto handler = std::make_shared<tokensim::echo_command_handler>();
  tokensim::virtual_token token(token_variant::hid_hs, "CR01", handler);
  leave_abandoned_socket(b.bus.path() + "/" + token.path(), SOCK_SEQPACKET);
  // plug must take over the socket file nobody serves.
  ASSERT_TRUE(token.plug(b.bus.path())) << std::strerror(errno);
  device_base* d = b.open_device(token);
  ASSERT_NE(d, nullptr);
  bytes answer;
  EXPECT_EQ(exchange(d, sample_command(8), &answer), 0);
  EXPECT_EQ(answer, echo_of(sample_command(8)));

  leave_abandoned_socket(b.bus.path() + "/VelkonIOSvr.left", SOCK_STREAM);
  tokensim::io_service service([] { return std::vector<std::shared_ptr<tokensim::virtual_token>>{}; });
  // The service start takes over an abandoned stream socket the same way.
  EXPECT_TRUE(service.start(b.bus.path() + "/VelkonIOSvr.left")) << std::strerror(errno);
}

TEST(VirtualBus, PlugLeavesAServedSocketAndOtherFilesAlone) {
  private_bus b;
  auto& served = b.plug(token_variant::hid_hs, "CR02");
  tokensim::virtual_token second(token_variant::hid_hs, "CR02", std::make_shared<tokensim::echo_command_handler>());
  errno = 0;
  // A socket that still serves is kept: the second plug fails with EADDRINUSE and the first token
  // keeps answering.
  EXPECT_FALSE(second.plug(b.bus.path()));
  EXPECT_EQ(errno, EADDRINUSE);
  device_base* d = b.open_device(served);
  ASSERT_NE(d, nullptr);
  bytes answer;
  EXPECT_EQ(exchange(d, sample_command(8), &answer), 0) << "the first token still serves";

  tokensim::virtual_token third(token_variant::hid_hs, "CR03", std::make_shared<tokensim::echo_command_handler>());
  const std::string place = b.bus.path() + "/" + third.path();
  std::ofstream(place) << "not a socket";
  errno = 0;
  // A regular file in the token's place is not removed; plug fails with EADDRINUSE and the file
  // stays regular.
  EXPECT_FALSE(third.plug(b.bus.path()));
  EXPECT_EQ(errno, EADDRINUSE);
  struct stat st {};
  ASSERT_EQ(stat(place.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace veltrakey::testing
