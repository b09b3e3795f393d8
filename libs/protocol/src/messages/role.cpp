/*
 * Maps Role to and from its JSON name, reading either a plain string or an object with one member
 * named after the role.
 */
#include "orvanel_protocol/messages/role.hpp"

namespace orvanel_protocol::messages {
namespace {

// On no match, out keeps its old value.
bool role_from_name(std::string_view s, Role& out) {
  if (s == "host") {
    out = Role::Host;
    return true;
  }
  if (s == "viewer") {
    out = Role::Viewer;
    return true;
  }
  return false;
}

}  // namespace

std::string_view role_name(Role r) noexcept { return r == Role::Host ? "host" : "viewer"; }

void write(json::Writer& w, Role r) { w.string(role_name(r)); }

orvanel::Status read(const json::Value& v, Role& out, const json::Path& at) {
  if (v.is_string()) {
    if (role_from_name(v.as_string(), out)) return {};
    return json::error_at(at, "unknown variant, expected one of `host`, `viewer`");
  }
  if (v.is_object()) {
    // The externally tagged form of a unit variant: {"host":null} or {"viewer":{}}.
    if (v.members().size() == 1) {
      const auto& m = v.members().front();
      const bool empty_value =
          m.value.is_null() || (m.value.is_object() && m.value.members().empty());
      if (empty_value && role_from_name(m.name, out)) return {};
    }
    // Reached by {}, by two members, by a value such as 1, and by an unknown name: {"guest":null}
    // is reported as a bad object, not as an unknown variant.
    return json::error_at(at, "invalid value: object, expected enum Role");
  }
  return json::wrong_type(v, "enum Role", at);
}

}  // namespace orvanel_protocol::messages
