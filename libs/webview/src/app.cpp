// The application: builder, handle, and the window with its web view.

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "core.hpp"
#include "origin.hpp"
#include "webview/data_dir.hpp"

namespace webview {

namespace detail {

// Returns shared ownership, so a caller's object stays alive after the lock is released, even if
// manage() then replaces the entry. An unregistered type gives nullptr.
std::shared_ptr<void> Core::state(std::type_index type) {
  std::lock_guard lock(state_mu);
  auto it = states.find(type);
  return it == states.end() ? nullptr : it->second;
}

}  // namespace detail

bool AppHandle::emit(std::string_view event, std::string json, std::string coalesce_key) const {
  // The text later becomes part of the page's script, so anything that is not one JSON value is
  // refused before it reaches the queue.
  if (!nlohmann::json::accept(json)) return false;
  // The event is queued whether or not a wake is due, so the result says only that the payload was
  // accepted.
  if (core_->events.push({std::string(event), std::move(json), std::move(coalesce_key)})) detail::wake(core_);
  return true;
}

void AppHandle::emit_written(std::string_view event, std::string json, EmitOptions options) const {
  detail::PendingEvent e{std::string(event), std::move(json), std::move(options.coalesce_key),
                         std::move(options.state_key), std::move(options.clears)};
  if (core_->events.push(std::move(e))) detail::wake(core_);
}

std::optional<std::filesystem::path> AppHandle::app_data_dir() const {
  return webview::app_data_dir(core_->ctx.config.identifier);
}

void AppHandle::spawn(std::function<void()> task) const {
  // Nothing joins this thread, so the task must own what it uses: it can still be running when
  // run() returns. An exception that leaves the task ends the process.
  std::thread([t = std::move(task)] {
    pthread_setname_np(pthread_self(), "webview-task");
    t();
  }).detach();
}

void AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->state_mu);
  // There is one entry per type, so registering a second value of the same type replaces the
  // first.
  core_->states[type] = std::move(value);
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

namespace {

// GObject passes handlers a bare pointer, so each connection gets its own heap copy of the shared
// pointer, which keeps the core alive as long as the handler is connected.
struct CoreRef {
  std::shared_ptr<detail::Core> core;
};

template <class F>
void connect(gpointer instance, const char* signal, F callback, const std::shared_ptr<detail::Core>& core) {
  // The cast hides the callback's type from the compiler, so its parameters must match the
  // signal's C signature, with the data pointer last. The lambda frees the CoreRef when the
  // connection goes away.
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback), new CoreRef{core},
                        [](gpointer p, GClosure*) { delete static_cast<CoreRef*>(p); }, G_CONNECT_DEFAULT);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document: its bridge starts without listeners, so events are held for it again.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<CoreRef*>(data)->core->events.reset();
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<CoreRef*>(data)->core->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // FALSE lets GTK's other handlers see the event too.
  return FALSE;
}

// A request for attention ends when the user comes to the window.
void on_active(GObject* window, GParamSpec*, gpointer) {
  // The signal also fires when the window loses focus, hence the test.
  if (gtk_window_is_active(GTK_WINDOW(window))) gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
}

// The core can outlive the window through AppHandle copies, so its widget pointers are cleared
// here rather than left pointing at destroyed widgets. Quitting the main loop is what lets run()
// return.
void on_destroy(GtkWidget*, gpointer data) {
  auto& core = static_cast<CoreRef*>(data)->core;
  core->running = false;
  core->view = nullptr;
  core->window = nullptr;
  gtk_main_quit();
}

// Returns the text of the first problem found, or nullopt when the context can be used.
std::optional<std::string> check(const Context& ctx) {
  auto identifier_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  };
  const std::string& g = ctx.config.bridge_global;
  // The bridge name becomes a property of window, so it is held to ASCII identifier characters and
  // may not start with a digit: "__webview" passes, "2view" does not.
  if (g.empty() || (g[0] >= '0' && g[0] <= '9') || !std::all_of(g.begin(), g.end(), identifier_char)) {
    return "invalid bridge name";
  }
  const std::string& s = ctx.config.scheme;
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return "invalid scheme";
  }
  const WindowConfig& w = ctx.config.window;
  // Written as a negated range so that NaN, which fails every comparison, is refused as well. The
  // bounds also keep the later casts to int in range.
  if (!(w.width >= 1 && w.height >= 1 && w.width <= 100000 && w.height <= 100000)) return "invalid window size";
  if (GdkRGBA rgba; !w.background.empty() && !gdk_rgba_parse(&rgba, w.background.c_str())) {
    return "invalid background colour";
  }
  if (ctx.default_icon.rgba != nullptr && (ctx.default_icon.width <= 0 || ctx.default_icon.height <= 0)) {
    return "invalid icon";
  }
  return std::nullopt;
}

void build_window(const std::shared_ptr<detail::Core>& core, WebKitWebContext* web_context) {
  const WindowConfig& w = core->ctx.config.window;
  core->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(core->window);
  gtk_window_set_title(win, w.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(w.width), static_cast<int>(w.height));
  if (w.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (const Icon& icon = core->ctx.default_icon; icon.rgba != nullptr) {
    // The pixbuf uses the pixels in place and gets no function to free them, which is why Icon
    // needs static storage. A row is width * 4 bytes, so 32 pixels take 128.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  detail::install_bridge(core, ucm);
  // Both properties can be set only at construction, hence g_object_new. The bridge is already in
  // the content manager by then, and the view takes its own reference, so ours is dropped below.
  core->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  // Set before anything loads, so that the window's first frame already has the page's colour:
  // the window paints it until the web view first draws, and the web view until the page does.
  if (GdkRGBA rgba; !w.background.empty() && gdk_rgba_parse(&rgba, w.background.c_str())) {
    webkit_web_view_set_background_color(core->view, &rgba);
    gchar* colour = gdk_rgba_to_string(&rgba);
    // For "#102030" the rule reads background-color: rgb(16,32,48). The provider is added to the
    // window's own style context and so does not style its children.
    const std::string css = std::string("* { background-color: ") + colour + "; }";
    g_free(colour);
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(core->window), GTK_STYLE_PROVIDER(provider),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(provider);
  }
  WebKitSettings* settings = webkit_web_view_get_settings(core->view);
  webkit_settings_set_enable_developer_extras(settings, w.devtools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  detail::configure_rendering(settings);
  detail::install_policies(core, web_context);
  detail::install_recovery(core);
  detail::install_input_order(core->view);
  connect(core->view, "load-changed", on_load_changed, core);
  connect(core->window, "window-state-event", on_window_state, core);
  connect(core->window, "destroy", on_destroy, core);
  g_signal_connect(core->window, "notify::is-active", G_CALLBACK(on_active), nullptr);
  // The view starts with a floating reference, which the container takes over: from here the
  // window owns it and destroys it.
  gtk_container_add(GTK_CONTAINER(core->window), GTK_WIDGET(core->view));
}

}  // namespace

std::optional<std::string> Builder::run(Context context) {
  // A bad context is reported before the display is touched, and the hooks are still in the
  // builder at that point.
  if (auto bad = check(context)) return bad;
  detail::choose_rendering_path();
  // Unlike gtk_init, this reports a missing display instead of ending the program.
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display (gtk_init_check failed)");

  auto core = std::make_shared<detail::Core>();
  core->ctx = std::move(context);
  // The hooks are moved out, so a Builder serves one successful start.
  core->setup = std::move(setup_);
  core->handler = std::move(handler_);
  core->running = true;

  // The page keeps nothing between runs: WebKit's storage, caches and HSTS data stay in memory.
  WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
  // The scheme must be in place before the load below, because the page's own address uses it.
  detail::install_scheme(core, web_context);
  build_window(core, web_context);

  AppHandle app(core);
  // Runs before the page is loaded, so managed state is registered before the first command can
  // ask for it.
  if (core->setup) core->setup(app);

  webkit_web_view_load_uri(core->view,
                           detail::own_url(core->ctx.config.scheme, core->ctx.config.window.url).c_str());
  gtk_widget_show_all(core->window);
  gtk_widget_grab_focus(GTK_WIDGET(core->view));
  // Blocks until on_destroy quits the loop.
  gtk_main();
  g_object_unref(web_context);
  return std::nullopt;
}

}  // namespace webview
