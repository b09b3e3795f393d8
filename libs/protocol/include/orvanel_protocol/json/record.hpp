#pragma once
// Records that describe their fields once, for writing and for reading alike.
//
// A record R gets a schema type, kept beside its reader and writer:
//   struct PointFields {
//     static constexpr std::string_view what = "struct Point";   // for error texts
//     template <class S, class F> static void each(S& s, F&& f) {
//       f("x", s.x, json::kRequired);     // in declaration order
//       f("label", s.label, json::kDefaulted);   // absent: keeps the default
//     }
//   };
//   void Point::to_json(json::Writer& w) const { json::write_record<PointFields>(w, *this); }
//   orvanel::Result<Point> Point::from_json(const json::Value& v, const json::Path& at) {
//     return json::read_record<PointFields, Point>(v, at);
//   }
// Written as an object with the fields in that order; read by json::Fields (read.hpp) in that
// order, so the array form lists them in it too.

#include <cstddef>
#include <string_view>
#include <utility>

#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol/json/writer.hpp"

namespace orvanel_protocol::json {

inline constexpr bool kRequired = true;
inline constexpr bool kDefaulted = false;

// The fields alone, for a writer inside an object already begun.
template <class Schema, class R>
void write_fields(Writer& w, const R& r) {
  Schema::each(r, [&](std::string_view name, const auto& field, bool) { w.field(name, field); });
}

template <class Schema, class R>
void write_record(Writer& w, const R& r) {
  w.begin_object();
  write_fields<Schema>(w, r);
  w.end_object();
}

// In the array form the fields start at `first_element` (1 when element 0 is a tag).
template <class Schema, class R>
orvanel::Result<R> read_record(const Value& v, const Path& at, std::size_t first_element = 0) {
  R out{};
  Fields f(v, Schema::what, at, first_element);
  Schema::each(out, [&](std::string_view name, auto& field, bool required) {
    if (required)
      f.required(name, field);
    else
      f.defaulted(name, field);
  });
  return f.finish(std::move(out));
}

}  // namespace orvanel_protocol::json
