/*
 * Runs the engine on a detached thread, fed by a command channel whose sending end the caller gets
 * back in a handle. Failing to make the thread or its runtime aborts the process, while an error
 * from the running engine goes out as an event.
 */
#include "orvanel_core/engine/start_engine.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "../platform/freed_memory.hpp"
#include "run_engine.hpp"

namespace orvanel_core::engine {

namespace {

[[noreturn]] void fatal(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail);
  std::abort();
}

void engine_thread(EngineConfig config, async::Sender<CoreEvent> events, async::Receiver<EngineCommand> commands) {
  // Linux takes at most 15 characters here; this name has 14.
  pthread_setname_np(pthread_self(), "orvanel-engine");
  std::optional<async::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    fatal("engine runtime", e.what());
  }
  orvanel::Status result;
  try {
    result = runtime->block_on(run_engine(*runtime, std::move(config), events, std::move(commands)));
  } catch (const std::exception& e) {
    result = orvanel::Error{e.what()};
  }
  if (!result) (void)events.send(CoreEvent{CoreEvent::Error{result.error()}});
  runtime->shutdown();
  runtime.reset();
  // Released after the runtime, so whoever sees the event channel closed knows the runtime is
  // already gone.
  events.reset();
}

}  // namespace

EngineHandle start_engine(EngineConfig config, async::Sender<CoreEvent> events) {
  auto [tx, rx] = async::make_channel<EngineCommand>();
  platform::map_large_blocks();  // before the engine's threads allocate their first pictures
  try {
    std::thread(engine_thread, std::move(config), std::move(events), std::move(rx)).detach();
  } catch (const std::system_error& e) {
    fatal("engine thread", e.what());
  }
  return EngineHandle{std::move(tx)};
}

}  // namespace orvanel_core::engine
