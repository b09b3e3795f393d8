#pragma once
// The real orvanel-server executable, started for a test on a free loopback port.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvanel_server_test {

class ServerProcess {
 public:
  // Starts the server with these flags plus "--port 0" (unless a port is given) and waits (10 s
  // at most) for the line that names its URL. Returns null, with the reason in `error`, on failure.
  // `wrapper` is a command the server runs under (as "prlimit --nofile=300 --"), found on PATH.
  static std::unique_ptr<ServerProcess> start(std::vector<std::string> args, std::string* error = nullptr,
                                              const std::vector<std::string>& wrapper = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }

  // Sends the signal and waits (bounded) for the exit; the exit status, or -1 when it had to be
  // killed. Later calls return the first result.
  int stop(int signal_number = 15, std::chrono::milliseconds wait = std::chrono::seconds(5));
  bool running();
  // Everything the server wrote on standard error so far.
  std::string log() const;

 private:
  ServerProcess() = default;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string log_path_;
  std::uint16_t port_ = 0;
  std::string url_;
  bool exited_ = false;
  int status_ = -1;
};

struct ExitResult {
  int status = -1;  // exit code, or -1 when it did not exit in time
  std::string out;
  std::string err;
};

// Runs the server to its end (bounded), for flags that make it exit at once.
ExitResult run_to_exit(const std::vector<std::string>& args, std::chrono::milliseconds wait = std::chrono::seconds(5));

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir();

}  // namespace orvanel_server_test
