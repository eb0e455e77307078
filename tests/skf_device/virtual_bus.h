#pragma once
// A private virtual bus served by a tokensim child process, and the process
// settings the library reads (bus folder, lock folder). Create it before the
// library is loaded.
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace skf_test {

class virtual_bus {
public:
  virtual_bus() {
    std::string templ = (std::filesystem::temp_directory_path() / "vk-e2e-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    root_ = templ;
    bus_ = root_ + "/bus";
    std::filesystem::create_directory(bus_);
    std::filesystem::permissions(bus_, std::filesystem::perms::owner_all);
    std::filesystem::create_directory(root_ + "/store");
    std::filesystem::create_directory(root_ + "/lock");
    setenv("VELTRAKEY_VBUS", bus_.c_str(), 1);
    setenv("VELTRAKEY_LOCK_DIR", (root_ + "/lock").c_str(), 1);
    start();
  }
  virtual_bus(const virtual_bus&) = delete;
  virtual_bus& operator=(const virtual_bus&) = delete;
  ~virtual_bus() {
    stop();
    std::filesystem::remove_all(root_);
  }

  // Kills the token process as a crash would: its sockets stay on the bus.
  void crash() {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
    close(to_child_);
    to_child_ = -1;
  }
  // A new token process on the same bus and store; plug the tokens again.
  void restart() {
    stop();
    start();
  }

  // Plugs a token (an HID token unless another variant is named); returns
  // once its socket on the bus is served.
  void plug(const std::string& serial, const std::string& faults = "", const std::string& variant = "hs") {
    send("plug " + variant + " " + serial + (faults.empty() ? "" : " " + faults));
    wait_for(serial, true);
  }
  void unplug(const std::string& serial) {
    send("unplug " + serial);
    wait_for(serial, false);
  }
  void fault(const std::string& serial, const std::string& faults) {
    send("fault " + serial + " " + faults);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The bus path of a plugged token (disk tokens spell the serial in lower
  // case).
  std::string path_of(const std::string& serial) const {
    const auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); };
    for (const auto& entry : std::filesystem::directory_iterator(bus_)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > serial.size() && std::equal(serial.begin(), serial.end(), name.end() - static_cast<std::ptrdiff_t>(serial.size()), same) &&
          name[name.size() - serial.size() - 1] == '#')
        return name;
    }
    return {};
  }
  const std::string& directory() const { return bus_; }

  // Sends a console command and returns tokensim's reply line, without its
  // leading device path when it has one; empty when no reply came in time.
  std::string ask(const std::string& line) {
    const auto before = replies_size();
    send(line);
    for (int i = 0; i < 250; ++i) {
      std::ifstream in(replies_path());
      in.seekg(static_cast<std::streamoff>(before));
      std::string reply;
      if (std::getline(in, reply) && !in.eof()) {
        const auto space = reply.find(' ');
        return reply.find('#') < space ? reply.substr(space + 1) : reply;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

private:
  std::string replies_path() const { return root_ + "/tokensim.out"; }
  std::uintmax_t replies_size() const {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(replies_path(), ignored);
    return ignored ? 0 : size;
  }
  void stop() {
    if (to_child_ >= 0) {
      send("quit");
      close(to_child_);
      to_child_ = -1;
    }
    if (child_ > 0) {
      int status;
      for (int i = 0; i < 50 && waitpid(child_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      kill(child_, SIGKILL);
      waitpid(child_, &status, 0);
      child_ = -1;
    }
  }
  // Whether a connection to the token's socket is taken (not only whether
  // the file is there: a crashed process leaves its file behind).
  bool served(const std::string& serial) const {
    const std::string path = path_of(serial);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string full = bus_ + "/" + path;
    if (path.empty() || full.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, full.c_str(), full.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const bool taken = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return taken;
  }
  void start() {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    const pid_t parent = getpid();
    child_ = fork();
    if (child_ == 0) {
      // A test stopped by a sanitizer never reaches the destructor: the token
      // must not outlive it, holding the test runner's output pipe open.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      dup2(pipe_fds[0], STDIN_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      // Its replies go to a file that ask() reads.
      if (!getenv("SKF_TEST_TOKENSIM_OUTPUT")) {
        FILE* replies = freopen(replies_path().c_str(), "a", stdout);
        (void)replies;
      }
      const std::string store = root_ + "/store";
      execl(TOKENSIM_PATH, TOKENSIM_PATH, "--bus", bus_.c_str(), "--store", store.c_str(), nullptr);
      _exit(127);
    }
    close(pipe_fds[0]);
    to_child_ = pipe_fds[1];
  }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("tokensim does not listen");
  }
  void wait_for(const std::string& serial, bool present) {
    for (int i = 0; i < 250; ++i) {
      if (present ? served(serial) : path_of(serial).empty()) {
        // Give the endpoint a moment to accept connections.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("tokensim did not " + std::string(present ? "plug " : "unplug ") + serial);
  }

  std::string root_, bus_;
  pid_t child_ = -1;
  int to_child_ = -1;
};

}  // namespace skf_test
