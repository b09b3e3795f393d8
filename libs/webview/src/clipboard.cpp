// Reading the clipboard's text as a paste would: the page's own clipboard API reads only owners
// that offer "text/plain", while most X programs offer UTF8_STRING or STRING alone.

#include <string_view>

#include "core.hpp"

namespace webview::detail {

namespace {

// In order of preference: each names text the selection data can turn into UTF-8.
constexpr std::string_view kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT",
                                             "COMPOUND_TEXT", "text/plain"};

struct Request {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  ~Request() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  void answer(const char* text) {
    JSCValue* v = text != nullptr ? jsc_value_new_string(context, text) : jsc_value_new_null(context);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer p) {
  auto* request = static_cast<Request*>(p);
  guchar* text = data != nullptr ? gtk_selection_data_get_text(data) : nullptr;
  if (text == nullptr && data != nullptr && gtk_selection_data_get_length(data) >= 0 &&
      gtk_selection_data_get_format(data) == 8) {
    // "text/plain" without a charset: taken when it is valid UTF-8 (ASCII included).
    const auto* bytes = reinterpret_cast<const gchar*>(gtk_selection_data_get_data(data));
    const gint n = gtk_selection_data_get_length(data);
    if (bytes != nullptr && g_utf8_validate(bytes, n, nullptr)) text = reinterpret_cast<guchar*>(g_strndup(bytes, n));
  }
  request->answer(reinterpret_cast<const char*>(text));
  g_free(text);
  delete request;
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint n, gpointer p) {
  auto* request = static_cast<Request*>(p);
  for (std::string_view wanted : kTextTargets) {
    for (gint i = 0; i < n; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      const bool match = name != nullptr && wanted == name;
      g_free(name);
      if (match) {
        gtk_clipboard_request_contents(clipboard, atoms[i], on_contents, request);
        return;
      }
    }
  }
  request->answer(nullptr);  // no owner, or nothing that is text
  delete request;
}

}  // namespace

void read_clipboard_text(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* request = new Request{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_targets, request);
}

}  // namespace webview::detail
