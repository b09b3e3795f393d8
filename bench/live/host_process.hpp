#pragma once
// The host engine of the stream measurement in a process of its own (this program again with
// --host-child), so its CPU time is apart from the viewer's. The child registers, prints its
// address, accepts every request, and ends when its standard input closes (or after an hour).

#include <optional>
#include <string>

#include <sys/types.h>

namespace orvanel_bench {

class HostProcess {
 public:
  // None when the child could not be started or did not register within 20 s.
  static std::optional<HostProcess> start(const std::string& self, const std::string& url);
  HostProcess(HostProcess&& other) noexcept;
  HostProcess& operator=(HostProcess&&) = delete;
  ~HostProcess();

  const std::string& id() const { return id_; }
  // CPU seconds of the child's threads other than its event-reading main thread.
  double engine_cpu_s() const;

 private:
  HostProcess() = default;
  pid_t pid_ = -1;
  int to_child_ = -1;
  std::string id_;
};

int run_host_child(const std::string& url);

}  // namespace orvanel_bench
