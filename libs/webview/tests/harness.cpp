/*
 * Runs a test body inside a live application. run() hooks into the builder's setup, finds the
 * window and web view there, and leaves an idle callback that waits for the page, runs the body
 * and destroys the window so that the application's loop ends. Calls into the page are
 * asynchronous, so js() and screenshot() start one and then turn the main loop through
 * wait_until() until a callback sets a done flag. All of this happens on the main thread, which is
 * why the flags need no locks.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace {

struct Pending {
  bool done = false;
  std::string result;
};

// Turns the outcome into text for js(). A null value means the script threw, rejected or could not
// run, and the error then belongs to this function, as does the value on success.
void on_js_done(GObject* view, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
  if (v == nullptr) {
    p->result = std::string("error: ") + (error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
  } else {
    // Undefined has no JSON form, so it is reported as "null" without a conversion.
    if (jsc_value_is_undefined(v)) {
      p->result = "null";
    } else {
      gchar* json = jsc_value_to_json(v, 0);
      p->result = json != nullptr ? json : "null";
      g_free(json);
    }
    g_object_unref(v);
  }
  // Set on the failure path too, or js() would wait for its full timeout and hide the error
  // message.
  p->done = true;
}

// Descends through single-child containers only; a view placed inside a box with several children
// would not be found.
WebKitWebView* find_view(GtkWidget* w) {
  if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
  if (GTK_IS_BIN(w)) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (child != nullptr) return find_view(child);
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> WebviewHarness::run(webview::Builder& builder, webview::Context ctx, Body body,
                                               webview::SetupHook setup) {
  auto harness = std::make_shared<WebviewHarness>();
  auto shared_body = std::make_shared<Body>(std::move(body));
  builder.setup([harness, shared_body, setup](webview::AppHandle& app) {
    if (setup) setup(app);
    // The hook receives just a reference, so a heap copy serves the body later; run() deletes it
    // once the loop has ended.
    harness->app_ = new webview::AppHandle(app);
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l != nullptr; l = l->next) {
      if (g_object_get_data(G_OBJECT(l->data), "harness-done") != nullptr) continue;  // an earlier run's
      if (WebKitWebView* v = find_view(GTK_WIDGET(l->data))) {
        harness->window_ = GTK_WINDOW(l->data);
        harness->view_ = v;
      }
    }
    // Frees the list cells only; the windows are not owned here.
    g_list_free(tops);
    // The page counts as loaded at its first load-finished: the view is not loading before its
    // load starts either, so that state alone says nothing.
    if (harness->view_ != nullptr) {
      g_signal_connect(harness->view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent ev, gpointer d) {
                         if (ev == WEBKIT_LOAD_FINISHED) static_cast<WebviewHarness*>(d)->loaded_ = true;
                       }),
                       harness.get());
    }
    struct Start {
      std::shared_ptr<WebviewHarness> h;
      std::shared_ptr<Body> body;
    };
    // The body cannot run inside setup, because the page loads only once the main loop turns. The
    // idle callback starts later, and its destroy notify frees the Start record.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Start*>(data);
          WebviewHarness& h = *s->h;
          // This turns the main loop from within the idle callback. GLib does not dispatch a
          // source again while it is running, so the body is not started twice.
          const bool loaded = h.wait_until([&] { return h.loaded_; }, 60);
          EXPECT_TRUE(loaded) << "the page did not load";
          const bool ready =
              loaded && h.wait_until([&] { return h.js("return document.readyState") == "\"complete\""; }, 30);
          if (ready) {
            (*s->body)(h);
          } else {
            ADD_FAILURE() << "the page is not ready";
          }
          g_object_set_data(G_OBJECT(h.window_), "harness-done", GINT_TO_POINTER(1));
          gtk_widget_destroy(GTK_WIDGET(h.window_));
          return G_SOURCE_REMOVE;
        },
        new Start{harness, shared_body}, [](gpointer data) { delete static_cast<Start*>(data); });
  });
  auto error = builder.run(std::move(ctx));
  delete harness->app_;
  return error;
}

std::string WebviewHarness::js(const std::string& body, double timeout_s) {
  auto p = std::make_shared<Pending>();
  // The callback may come after a timeout: it keeps its own reference.
  auto* keep = new std::shared_ptr<Pending>(p);
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* v, GAsyncResult* r, gpointer d) {
        auto* k = static_cast<std::shared_ptr<Pending>*>(d);
        on_js_done(v, r, k->get());
        delete k;
      },
      keep);
  if (!wait_until([&] { return p->done; }, timeout_s)) return "error: timed out";
  return p->result;
}

bool WebviewHarness::wait_until(const std::function<bool()>& pred, double timeout_s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (!pred()) {
    // The deadline is looked at only after pred() has failed, so even a timeout of zero tests the
    // condition.
    if (std::chrono::steady_clock::now() > end) return pred();
    // Does not block when there is no event, otherwise a quiet loop would miss the deadline; the
    // short sleep keeps it from using a full core.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

void WebviewHarness::pump(double seconds) {
  // The predicate never holds, so the loop turns for the whole time.
  wait_until([] { return false; }, seconds);
}

bool WebviewHarness::screenshot(const std::filesystem::path& file) {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  };
  // Shared with the callback for the same reason as in js(): a snapshot finishing after the
  // timeout still writes to live memory.
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(
      view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* v, GAsyncResult* r, gpointer d) {
        auto* s = static_cast<std::shared_ptr<Shot>*>(d);
        (*s)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(v), r, nullptr);
        (*s)->done = true;
        delete s;
      },
      new std::shared_ptr<Shot>(shot));
  if (!wait_until([&] { return shot->done; }, 10) || shot->surface == nullptr) return false;
  std::filesystem::create_directories(file.parent_path());
  const bool ok = cairo_surface_write_to_png(shot->surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  // The finish call passed ownership of the surface to the caller.
  cairo_surface_destroy(shot->surface);
  return ok;
}

std::filesystem::path test_output_dir() {
  std::filesystem::path dir = WEBVIEW_TEST_OUTPUT_DIR;
  std::filesystem::create_directories(dir);
  return dir;
}
