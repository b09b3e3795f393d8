#pragma once
// Reading and writing of tagged enumerations whose variants describe their fields once.
//
// Each variant type V gets a specialisation
//   template <> struct Schema<V> {
//     static constexpr std::string_view what = "struct variant E::V";   // for error texts
//     template <class S, class F> static void each(S& s, F&& f) {
//       f("field", s.field, kRequired);   // in declaration order; kDefaulted keeps the default
//     }
//   };
// and the enumeration's variant is read with read_tagged / written with write_tagged. The
// fields are read and written as json/record.hpp does for plain records.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol/json/record.hpp"
#include "orvanel_protocol/json/writer.hpp"

namespace orvanel_protocol::messages::detail {

template <class V>
struct Schema;

using json::kDefaulted;
using json::kRequired;

template <class V>
void write_fields(json::Writer& w, const V& v) {
  json::write_fields<Schema<V>>(w, v);
}

template <class Variant>
void write_tagged(json::Writer& w, std::span<const std::string_view> tags, const Variant& v) {
  w.begin_object().field("type", tags[v.index()]);
  std::visit([&](const auto& alt) { write_fields(w, alt); }, v);
  w.end_object();
}

template <class V>
orvanel::Result<V> read_fields(const json::Value& v, const json::Path& at, std::size_t first) {
  return json::read_record<Schema<V>, V>(v, at, first);
}

template <class Variant, std::size_t... I>
orvanel::Result<Variant> read_alternative(std::size_t index, const json::Value& v,
                                          const json::Path& at, std::index_sequence<I...>) {
  std::optional<orvanel::Result<Variant>> out;
  auto try_one = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    if (index != K) return;
    auto r = read_fields<std::variant_alternative_t<K, Variant>>(v, at, 1);
    if (r)
      out.emplace(Variant(std::in_place_index<K>, std::move(r).value()));
    else
      out.emplace(std::move(r).take_error());
  };
  (try_one(std::integral_constant<std::size_t, I>{}), ...);
  return std::move(*out);
}

// The tag first, then the chosen variant's fields (from element 1 in the array form). With
// allow_index the tag may also be the variant's position (see json::read_tag).
template <class Variant>
orvanel::Result<Variant> read_tagged(const json::Value& v, std::span<const std::string_view> tags,
                                     std::string_view what, const json::Path& at,
                                     bool allow_index = false) {
  auto tag = json::read_tag(v, tags, what, at, allow_index);
  if (!tag) return std::move(tag).take_error();
  return read_alternative<Variant>(*tag, v, at,
                                   std::make_index_sequence<std::variant_size_v<Variant>>{});
}

}  // namespace orvanel_protocol::messages::detail
