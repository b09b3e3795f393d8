// What the web view may do beyond showing its own pages: navigation stays on the own origin,
// no new windows, a context menu without history and reload, clipboard access for the own page
// only, downloads into the user's download directory without overwriting anything.

#include <glib/gstdio.h>

#include "core.hpp"
#include "download_name.hpp"
#include "origin.hpp"

namespace webview::detail {

namespace {

// Every connected handler owns one of these, so the Core stays alive while any of the connections
// exists.
struct CoreRef {
  std::shared_ptr<Core> core;
};

// Has the closure-notify signature, so GLib calls it once the handler is disconnected or its
// instance is finalized.
void free_ref(gpointer p, GClosure*) { delete static_cast<CoreRef*>(p); }

// The cast hides the callback's type from the compiler: its parameters must match the signal's by
// hand, with the gpointer last, where the CoreRef arrives.
template <class F>
void connect(gpointer instance, const char* signal, F callback, const std::shared_ptr<Core>& core) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(callback), new CoreRef{core}, free_ref,
                        G_CONNECT_DEFAULT);
}

// Judges the page the view shows at this moment, not the target of a request. It is false when the
// view is gone or has no URI yet.
bool own_page(const std::shared_ptr<Core>& core) {
  const char* uri = core->view != nullptr ? webkit_web_view_get_uri(core->view) : nullptr;
  return uri != nullptr && is_own_origin(core->ctx.config.scheme, uri);
}

// TRUE means the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto& core = static_cast<CoreRef*>(data)->core;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // A missing URI becomes an empty one, which matches neither branch below and is therefore
    // ignored.
    std::string_view u = uri != nullptr ? uri : "";
    if (is_own_origin(core->ctx.config.scheme, u)) {
      webkit_policy_decision_use(decision);
    } else if (own_page(core) && (u.starts_with("data:") || u.starts_with("blob:"))) {
      webkit_policy_decision_download(decision);  // a saved picture, never a page
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  // Content the view can display falls through to the default; anything else is saved instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Null tells WebKit that no new view was made, so a script asking for a window gets none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Removing an item changes the menu's own list, so the loop walks a shallow copy. The items
  // still belong to the menu, and only the copied nodes are freed below.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  // A menu left with only separators is not shown.
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    // A single real entry is enough to show the menu.
    if (!webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(l->data))) return FALSE;
  }
  // TRUE suppresses the menu; an entirely empty one ends here as well.
  return TRUE;
}

// Every request is answered at once, so WebKit's default handling is not reached: kinds other than
// clipboard are denied even to an own page.
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const auto& core = static_cast<CoreRef*>(data)->core;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) && own_page(core)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// The user's directory may be unset, and a value that is not an absolute path is passed over; both
// cases use Downloads under the home directory.
std::filesystem::path download_dir() {
  const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (d != nullptr && d[0] == '/') return d;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// Each path either sets a destination or cancels the download, and returns TRUE to say that the
// matter is settled.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::filesystem::path dir = download_dir();
  g_mkdir_with_parents(dir.c_str(), 0755);
  auto dest = free_destination(dir, suggested != nullptr ? suggested : "");
  if (!dest) {
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(dest->c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Should a file appear at the chosen path before WebKit writes there, the download fails instead
  // of replacing it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// The destination signal belongs to the single download, so each one gets its own handler as it
// starts.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  connect(download, "decide-destination", on_decide_destination, static_cast<CoreRef*>(data)->core);
}

}  // namespace

// The view must already exist in the Core. Downloads are announced by the context, not by the
// view, hence the different instance in the last connection.
void install_policies(const std::shared_ptr<Core>& core, WebKitWebContext* web_context) {
  connect(core->view, "decide-policy", on_decide_policy, core);
  connect(core->view, "create", on_create, core);
  connect(core->view, "context-menu", on_context_menu, core);
  connect(core->view, "permission-request", on_permission, core);
  connect(web_context, "download-started", on_download_started, core);
}

}  // namespace webview::detail
