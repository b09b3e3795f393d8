#include "orvanel_core/input/spawn.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "orvanel_core/log/log.hpp"

extern char** environ;  // NOLINT: POSIX

namespace orvanel_core::input {

namespace {

std::atomic<bool> task_manager_started{false};

void task_manager_exited() { task_manager_started.store(false); }

// Descriptors the child must not see: everything past the standard streams. Descriptors are
// opened close-on-exec throughout, and this also covers any that a library left open.
class CloseAbove2 {
 public:
  CloseAbove2() {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    if (ok_) ok_ = posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
  }
  CloseAbove2(const CloseAbove2&) = delete;
  CloseAbove2& operator=(const CloseAbove2&) = delete;
  ~CloseAbove2() { posix_spawn_file_actions_destroy(&actions_); }
  const posix_spawn_file_actions_t* get() const { return ok_ ? &actions_ : nullptr; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

}  // namespace

bool spawn_detached(const char* program, void (*on_exit)()) {
  std::string arg0(program);
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  const CloseAbove2 actions;
  if (actions.get() == nullptr) return false;
  // posix_spawnp reports a failed exec (missing program, no execute right) as its own error,
  // so "started" means the new program image is running.
  const int rc = posix_spawnp(&pid, program, actions.get(), nullptr, argv, environ);
  if (rc != 0) return false;
  try {
    std::thread([pid, on_exit] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      if (on_exit != nullptr) on_exit();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread for the reaper: the child still runs, and is left to be reaped at exit.
    ORVANEL_WARN("input", "reaper thread for {}: {}", arg0, e.what());
  }
  return true;
}

void spawn_task_manager() {
  if (task_manager_started.exchange(true)) return;  // one is running: a hotkey does nothing
  for (const char* program : {"gnome-system-monitor", "ksysguard", "xfce4-taskmanager"}) {
    if (spawn_detached(program, task_manager_exited)) return;
  }
  task_manager_started.store(false);
}

bool task_manager_running() { return task_manager_started.load(); }

}  // namespace orvanel_core::input
