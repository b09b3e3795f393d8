/*
 * Starts the program and ends the process. launch prepares the builder, has the context built on a
 * separate thread and then runs the window; the setup hook connects the engine, the event channel
 * and the page's commands. Start-up errors caught here go to fail, which does not return.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "orvanel_desktop_lib/app_config.hpp"
#include "orvanel_desktop_lib/app_state.hpp"
#include "orvanel_desktop_lib/commands.hpp"
#include "orvanel_desktop_lib/emit_events.hpp"
#include "orvanel_desktop_lib/environment.hpp"
#include "orvanel_desktop_lib/run.hpp"

namespace orvanel_desktop_lib {

namespace {

constexpr std::size_t kStartupStack = 8u << 20;
// Linux allows 16 bytes for a thread name with its closing zero; these 15 characters just fit.
constexpr const char* kStartupThread = "orvanel-context";

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

// Used by two threads without a lock: the start-up thread writes the results, and its creator
// reads them only after the join.
struct StartupJob {
  const webview::AssetSet* assets = nullptr;
  std::optional<webview::Context> context;
  std::optional<std::string> panic;
};

// An exception leaving a thread's start function would end the process through std::terminate, so
// it is kept as text for the creator to report.
void* build_context(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  pthread_setname_np(pthread_self(), kStartupThread);
  try {
    job->context = make_context(*job->assets);
  } catch (const std::exception& e) {
    job->panic = e.what();
  } catch (...) {
    job->panic = "unknown exception";
  }
  return nullptr;
}

webview::Context context_on_startup_thread(const webview::AssetSet& assets) {
  StartupJob job;
  job.assets = &assets;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error code instead of setting errno.
  if (rc != 0) fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  // The thread holds a pointer to job on this stack, so it must have ended before this function
  // returns.
  pthread_join(thread, nullptr);
  if (job.panic || !job.context) {
    std::fprintf(stderr, "thread '%s' panicked: %s\n", kStartupThread, job.panic ? job.panic->c_str() : "no context");
    fail("the generated application context panicked during its creation");
  }
  return std::move(*job.context);
}

}  // namespace

void setup(webview::AppHandle& app, const EngineStarter& start) {
  auto config = engine_config(process_environment(), app.app_data_dir());
  auto [tx, rx] = orvanel_core::async::make_channel<orvanel_core::engine::CoreEvent>();
  auto handle = start(std::move(config), std::move(tx));
  // The task lambda is not mutable: a receiver captured by value would be const and could not be
  // moved out. The move uses the receiver up, so the task can run only once.
  auto receiver = std::make_shared<decltype(rx)>(std::move(rx));
  app.spawn([app, receiver] { forward_events(app, std::move(*receiver)); });
  // Until the state is registered, engine commands from the page are answered with "state not
  // managed".
  app.manage(std::make_shared<AppState>(AppState{std::move(handle)}));
}

webview::Builder make_builder(EngineStarter start) {
  webview::Builder builder;
  builder.setup([start = std::move(start)](webview::AppHandle& app) { setup(app, start); });
  builder.invoke_handler([](webview::Invocation& call) { return handle_command(call); });
  return builder;
}

void launch(EngineStarter start) {
  webview::Builder builder = make_builder(std::move(start));
  const webview::AssetSet& assets = embedded_assets();
  webview::Context context = context_on_startup_thread(assets);
  if (auto error = builder.run(std::move(context))) fail("error while running Orvanel: " + *error);
  // _exit does not flush the stdio buffers, so that is done by hand.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

}  // namespace orvanel_desktop_lib
