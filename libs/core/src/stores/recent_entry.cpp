#include "orvanel_core/recents/recent_entry.hpp"

namespace orvanel_core::recents {

namespace json = orvanel_protocol::json;

void RecentEntry::to_json(json::Writer& w) const {
  w.begin_object()
      .field("id", id)
      .field("display", display)
      .field("hostname", hostname)
      .field("last_at", last_at)
      .field("password", password)
      .field("favorite", favorite)
      .end_object();
}

orvanel::Result<RecentEntry> RecentEntry::from_json(const json::Value& v, const json::Path& at) {
  RecentEntry e;
  json::Fields f(v, "struct RecentEntry", at);
  f.required("id", e.id);
  f.required("display", e.display);
  f.required("hostname", e.hostname);
  f.defaulted("last_at", e.last_at);
  f.defaulted("password", e.password);
  f.defaulted("favorite", e.favorite);
  return f.finish(std::move(e));
}

}  // namespace orvanel_core::recents
