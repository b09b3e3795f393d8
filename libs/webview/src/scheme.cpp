// Serves the embedded assets from memory under <scheme>://localhost/.

#include <libsoup/soup.h>

#include "core.hpp"
#include "origin.hpp"

namespace webview::detail {

namespace {

// Callback data that shares ownership of the Core, so the Core lives at least as long as the
// scheme's registration.
struct CoreRef {
  std::shared_ptr<Core> core;
};

// Ends the request with a not-found error whatever the message says. The error remains owned here,
// hence the free after the call.
void fail(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& core = static_cast<CoreRef*>(data)->core;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The null tests must come first: is_own_origin takes a string_view, which cannot be built from
  // a null pointer.
  if (uri == nullptr || path == nullptr || !is_own_origin(core->ctx.config.scheme, uri)) {
    fail(request, "not found");
    return;
  }
  std::string_view p = path;
  if (p.empty() || p == "/") p = "/index.html";
  const Asset* asset = core->ctx.assets.find(p);
  if (asset == nullptr) {
    fail(request, "not found");
    return;
  }
  std::optional<std::string> plain = decompress(*asset);
  if (!plain) {
    fail(request, "corrupt asset");
    return;
  }
  // The bytes point into this heap string instead of copying it. It must outlive the function,
  // since the stream may be read later; the free function deletes it with the last reference to
  // the bytes.
  auto* owned = new std::string(std::move(*plain));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // The temporary string gives the C call a null-terminated text and lives until that call
  // returns.
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Only HTML answers carry the policy, and an empty configured policy sends no header at all.
  if (asset->mime.starts_with("text/html") && !core->ctx.config.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                core->ctx.config.content_security_policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references made here; the request, response and stream hold their own for
  // as long as they need them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void install_scheme(const std::shared_ptr<Core>& core, WebKitWebContext* web_context) {
  const std::string& scheme = core->ctx.config.scheme;
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_request, new CoreRef{core},
                                         [](gpointer p) { delete static_cast<CoreRef*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure keeps the pages from being treated as insecure content; CORS-enabled lets cross-origin
  // requests to the scheme go through CORS checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace webview::detail
