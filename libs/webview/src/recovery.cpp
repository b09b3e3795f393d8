// The page's process ending unexpectedly. The first time, the page is loaded again and gets the
// kept state (see EventQueue); when it ends again within a minute of that, the window shows a
// plain text in place of the page and no more events are kept for it.

#include "core.hpp"
#include "origin.hpp"

namespace webview::detail {

namespace {

constexpr auto kRecoveryWindow = std::chrono::seconds(60);

struct CoreRef {
  std::shared_ptr<Core> core;
};

gboolean show_failure(gpointer data) {
  const auto& core = static_cast<CoreRef*>(data)->core;
  if (core->window == nullptr || core->view == nullptr) return G_SOURCE_REMOVE;
  GtkWidget* view = GTK_WIDGET(core->view);
  core->view = nullptr;
  gtk_container_remove(GTK_CONTAINER(core->window), view);
  GtkWidget* label = gtk_label_new(page_failed_text(core->ctx.config.product_name).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_widget_set_name(label, "page-failed");
  gtk_container_add(GTK_CONTAINER(core->window), label);
  gtk_widget_show(label);
  return G_SOURCE_REMOVE;
}

void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  const auto& core = static_cast<CoreRef*>(data)->core;
  if (!core->running.load() || core->view != view) return;
  ++core->page_generation;  // a delivery in flight belonged to the old page
  core->delivering = false;
  const auto now = std::chrono::steady_clock::now();
  if (core->last_page_end && now - *core->last_page_end < kRecoveryWindow) {
    core->events.close();
    // The view is replaced outside its own signal.
    g_idle_add_full(G_PRIORITY_DEFAULT, show_failure, new CoreRef{core},
                    [](gpointer p) { delete static_cast<CoreRef*>(p); });
    return;
  }
  core->last_page_end = now;
  core->events.reset();  // held until the new document listens
  webkit_web_view_load_uri(view, own_url(core->ctx.config.scheme, core->ctx.config.window.url).c_str());
}

}  // namespace

std::string page_failed_text(std::string_view product) {
  const std::string name = product.empty() ? std::string("the program") : std::string(product);
  return "The window stopped working twice in a row. Close it and start " + name + " again.";
}

void install_recovery(const std::shared_ptr<Core>& core) {
  g_signal_connect_data(core->view, "web-process-terminated", G_CALLBACK(on_terminated), new CoreRef{core},
                        [](gpointer p, GClosure*) { delete static_cast<CoreRef*>(p); }, G_CONNECT_DEFAULT);
}

}  // namespace webview::detail
