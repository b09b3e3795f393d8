/*
 * Converts a recent connection to and from JSON. One field list drives both directions, so names
 * and order cannot drift apart.
 */
#include "orvanel_core/recents/recent_entry.hpp"

#include "orvanel_protocol/json/record.hpp"

namespace orvanel_core::recents {

namespace json = orvanel_protocol::json;

namespace {

struct RecentEntryFields {
  static constexpr std::string_view what = "struct RecentEntry";
  template <class S, class F>
  static void each(S& s, F&& f) {
    // The call order is the order written and the position in the array form, so moving a field
    // changes how existing arrays read.
    f("id", s.id, json::kRequired);
    f("display", s.display, json::kRequired);
    f("hostname", s.hostname, json::kRequired);
    f("last_at", s.last_at, json::kDefaulted);
    f("password", s.password, json::kDefaulted);
    f("favorite", s.favorite, json::kDefaulted);
  }
};

}  // namespace

void RecentEntry::to_json(json::Writer& w) const { json::write_record<RecentEntryFields>(w, *this); }

orvanel::Result<RecentEntry> RecentEntry::from_json(const json::Value& v, const json::Path& at) {
  return json::read_record<RecentEntryFields, RecentEntry>(v, at);
}

}  // namespace orvanel_core::recents
