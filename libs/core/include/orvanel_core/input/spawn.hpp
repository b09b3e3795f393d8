#pragma once
// Starting outside programs on the host without a shell and without waiting for them.

namespace orvanel_core::input {

// Starts `program` by name through PATH, with no arguments, inheriting the environment and the
// standard streams. A child that started is reaped in the background when it exits, so it never
// lingers as a zombie; the call itself never waits for it. Returns whether the program started.
bool spawn_detached(const char* program);

// Starts the first of "gnome-system-monitor", "ksysguard" and "xfce4-taskmanager" that starts.
// When none does, nothing happens.
void spawn_task_manager();

}  // namespace orvanel_core::input
