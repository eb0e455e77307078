// A token process that dies (SIGKILL, as a crash would) leaves its sockets
// on the bus. Started again on the same bus and store, it plugs the same
// token, the library finds it again, and every write the token acknowledged
// before the crash is still there.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "device_fixture.h"

namespace skf_test {
namespace {

using namespace std::chrono_literals;

std::string label_of(skf_api& api, DEVHANDLE h) {
  DEVINFO info{};
  if (api.SKF_GetDevInfo(h, &info) != SAR_OK) return "(no answer)";
  return std::string(info.Label, strnlen(info.Label, sizeof info.Label));
}

std::string numbered_label(int n) { return "write " + std::to_string(n); }

TEST_F(DeviceTest, KilledTokenProcessPlugsTheSameTokenAgain) {
  bus->plug("SN00001");
  DEVHANDLE old_handle = connect("SN00001");
  ASSERT_NE(old_handle, nullptr);
  char label[] = "before the crash";
  ASSERT_EQ(skf->SKF_SetLabel(old_handle, label), ULONG{SAR_OK});

  bus->crash();
  ASSERT_FALSE(bus->path_of("SN00001").empty()) << "a killed process leaves its socket behind";
  BYTE bytes[16];
  const auto started = std::chrono::steady_clock::now();
  EXPECT_NE(skf->SKF_GenRandom(old_handle, bytes, sizeof bytes), ULONG{SAR_OK});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  bus->restart();
  bus->plug("SN00001");
  // The old handle's connection went with the dead process.
  EXPECT_NE(skf->SKF_GenRandom(old_handle, bytes, sizeof bytes), ULONG{SAR_OK});
  DEVHANDLE h = connect("SN00001");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(label_of(*skf, h), "before the crash");
  EXPECT_EQ(skf->SKF_GenRandom(h, bytes, sizeof bytes), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_DisConnectDev(old_handle), ULONG{SAR_OK});
}

// In a forked child: writes numbered labels until a write fails, telling the
// parent the number of each write the token acknowledged.
[[noreturn]] void write_labels(int acknowledged) {
  skf_api api;
  DEVHANDLE h = nullptr;
  char name[] = "SN00001";
  if (api.SKF_ConnectDev(name, &h) != SAR_OK) _exit(1);
  for (int n = 1;; ++n) {
    std::string text = numbered_label(n);
    if (api.SKF_SetLabel(h, text.data()) != SAR_OK) _exit(0);
    if (write(acknowledged, &n, sizeof n) != sizeof n) _exit(2);
  }
}

TEST_F(DeviceTest, KilledInTheMiddleOfWritesKeepsEveryAcknowledgedOne) {
  bus->plug("SN00001");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  skf.reset();
  const pid_t writer = fork();
  if (writer == 0) {
    close(pipe_fds[0]);
    write_labels(pipe_fds[1]);
  }
  close(pipe_fds[1]);
  // Let some writes through, then kill the token while the writer goes on.
  int last = 0, n = 0;
  while (last < 20 && read(pipe_fds[0], &n, sizeof n) == sizeof n) last = n;
  bus->crash();
  while (read(pipe_fds[0], &n, sizeof n) == sizeof n) last = n;
  close(pipe_fds[0]);
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  ASSERT_GE(last, 20);

  bus->restart();
  bus->plug("SN00001");
  skf = std::make_unique<skf_api>();
  DEVHANDLE h = connect("SN00001");
  ASSERT_NE(h, nullptr);
  // The write in flight when the token died may or may not have landed.
  const std::string label = label_of(*skf, h);
  EXPECT_TRUE(label == numbered_label(last) || label == numbered_label(last + 1)) << label << " after " << last;
}

}  // namespace
}  // namespace skf_test
