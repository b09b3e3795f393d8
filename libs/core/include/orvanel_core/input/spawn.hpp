#pragma once
// Starting outside programs on the host without a shell and without waiting for them.

namespace orvanel_core::input {

// Starts `program` by name through PATH, with no arguments, inheriting the environment and the
// standard streams and no other descriptor. A child that started is reaped in the background
// when it exits, so it never lingers as a zombie; the call itself never waits for it. Returns
// whether the program started. `on_exit`, when given, runs once the child has been reaped.
bool spawn_detached(const char* program, void (*on_exit)() = nullptr);

// Starts the first of "gnome-system-monitor", "ksysguard" and "xfce4-taskmanager" that starts.
// When none does, nothing happens; while one started here still runs, nothing happens either.
void spawn_task_manager();

// Whether a task manager started by spawn_task_manager still runs (not yet reaped).
bool task_manager_running();

}  // namespace orvanel_core::input
