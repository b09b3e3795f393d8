#pragma once
// Drives a running webview application from inside its own event loop, for tests under Xvfb:
//
//   webview::Builder b;  b.invoke_handler(...);
//   auto error = WebviewHarness::run(b, std::move(ctx), [](WebviewHarness& h) {
//     EXPECT_EQ(h.js("return await window.__webview.invoke('ping');"), "\"pong\"");
//   });
//
// The body runs once the page has loaded; the window is closed after it, ending run().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "webview/app.hpp"

class WebviewHarness {
 public:
  using Body = std::function<void(WebviewHarness&)>;

  // Adds the body's trigger to the builder's setup hook (after `setup`, if given) and runs it.
  static std::optional<std::string> run(webview::Builder& builder, webview::Context ctx, Body body,
                                        webview::SetupHook setup = {});

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  webview::AppHandle& app() { return *app_; }

  // Runs `body` as the body of an async function in the page. Returns the JSON text of its
  // result ("null" for undefined), or "error: <message>" when it throws or rejects.
  std::string js(const std::string& body, double timeout_s = 10);
  // Spins the main loop until pred() holds or the time is up; returns pred().
  bool wait_until(const std::function<bool()>& pred, double timeout_s = 10);
  void pump(double seconds);
  // Writes the web view's visible picture as PNG.
  bool screenshot(const std::filesystem::path& file);

 private:
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  webview::AppHandle* app_ = nullptr;
  bool loaded_ = false;  // the first load-finished has come
};

// <test-output dir> beside the build's tests (created), e.g. build/test-output.
std::filesystem::path test_output_dir();
