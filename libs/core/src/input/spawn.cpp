#include "orvanel_core/input/spawn.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "orvanel_core/log/log.hpp"

extern char** environ;  // NOLINT: POSIX

namespace orvanel_core::input {

bool spawn_detached(const char* program) {
  std::string arg0(program);
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  // posix_spawnp reports a failed exec (missing program, no execute right) as its own error,
  // so "started" means the new program image is running.
  const int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) return false;
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& e) {
    // No thread for the reaper: the child still runs, and is left to be reaped at exit.
    ORVANEL_WARN("input", "reaper thread for {}: {}", arg0, e.what());
  }
  return true;
}

void spawn_task_manager() {
  for (const char* program : {"gnome-system-monitor", "ksysguard", "xfce4-taskmanager"}) {
    if (spawn_detached(program)) return;
  }
}

}  // namespace orvanel_core::input
