#include "origin.hpp"

namespace webview::detail {

std::string own_url(std::string_view scheme, std::string_view path) {
  std::string u;
  u.append(scheme).append("://localhost/");
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return u.append(path);
}

bool is_own_origin(std::string_view scheme, std::string_view uri) {
  std::string prefix;
  prefix.append(scheme).append("://localhost");
  if (scheme.empty() || !uri.starts_with(prefix)) return false;
  uri.remove_prefix(prefix.size());
  return uri.empty() || uri.front() == '/';
}

}  // namespace webview::detail
