#pragma once
// Reading typed values out of a parsed json::Value, by the protocol's reading rules.
//
// A record reader, members in any order, unknown members skipped, a repeated known member
// rejected, and the array form (fields in declaration order) accepted:
//
//   struct Point {
//     std::uint32_t x = 0;
//     std::optional<std::string> label;
//     bool pinned = false;
//     static orvanel::Result<Point> from_json(const json::Value& v, const json::Path& at) {
//       Point p;
//       json::Fields f(v, "struct Point", at);   // name used in error texts
//       f.required("x", p.x);                      // call in declaration order
//       f.defaulted("label", p.label);             // absent: keeps its current value
//       f.defaulted("pinned", p.pinned);
//       return f.finish(std::move(p));           // the error, or p
//     }
//   };
//   orvanel::Result<Point> p = json::read_text<Point>(text);   // parse + read + error texts
//
// json::read(value, out, path) reads bool, std::string, the unsigned integers (range-checked,
// no sign, fraction or exponent), std::int64_t, float (any number, nearest f32, beyond the f32
// range infinite), double, std::optional<T> (null is none), std::vector<T>, and every type with
// a static from_json as above. Error texts look like "invalid type: null, expected u16 at
// payload.candidate.sdp_mline_index" or "missing field `y`"; they never quote the input.
// A tagged enumeration reads its tag first with json::read_tag, then its fields with a Fields
// whose first_element is 1.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orvanel_protocol/json/parse.hpp"
#include "orvanel_protocol/json/value.hpp"
#include "orvanel_protocol/result.hpp"

namespace orvanel_protocol::json {

// Where a value sits in the text: "displays[1].primary". The root has an empty text.
// A Path refers to its parent: keep the parent alive while a child is in use (stack only).
class Path {
 public:
  Path() = default;
  Path key(std::string_view name) const { return Path(this, name, 0, true); }
  Path index(std::size_t i) const { return Path(this, {}, i, false); }
  std::string text() const;
  bool is_root() const noexcept { return parent_ == nullptr; }

 private:
  Path(const Path* parent, std::string_view name, std::size_t i, bool is_key)
      : parent_(parent), name_(name), index_(i), is_key_(is_key) {}
  const Path* parent_ = nullptr;
  std::string_view name_;
  std::size_t index_ = 0;
  bool is_key_ = false;
};

// "message" at the root, "message at <path>" elsewhere.
orvanel::Error error_at(const Path& at, std::string message);
// "invalid type: <kind of v>, expected <expected>" (at the path).
orvanel::Error wrong_type(const Value& v, std::string_view expected, const Path& at);

orvanel::Status read(const Value& v, bool& out, const Path& at);
orvanel::Status read(const Value& v, std::string& out, const Path& at);
orvanel::Status read(const Value& v, std::uint8_t& out, const Path& at);
orvanel::Status read(const Value& v, std::uint16_t& out, const Path& at);
orvanel::Status read(const Value& v, std::uint32_t& out, const Path& at);
orvanel::Status read(const Value& v, std::uint64_t& out, const Path& at);
orvanel::Status read(const Value& v, std::int64_t& out, const Path& at);
orvanel::Status read(const Value& v, float& out, const Path& at);
orvanel::Status read(const Value& v, double& out, const Path& at);

template <class T>
concept JsonReadable = requires(const Value& v, const Path& at) {
  { T::from_json(v, at) } -> std::same_as<orvanel::Result<T>>;
};

template <JsonReadable T>
orvanel::Status read(const Value& v, T& out, const Path& at) {
  auto r = T::from_json(v, at);
  if (!r) return std::move(r).take_error();
  out = std::move(r).value();
  return {};
}

template <class T>
orvanel::Status read(const Value& v, std::optional<T>& out, const Path& at) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto st = read(v, inner, at); !st) return st;
  out = std::move(inner);
  return {};
}

template <class T>
orvanel::Status read(const Value& v, std::vector<T>& out, const Path& at) {
  if (!v.is_array()) return wrong_type(v, "an array", at);
  std::vector<T> items;
  std::size_t i = 0;
  for (const Value& element : v.items()) {
    T item{};
    if (auto st = read(element, item, at.index(i++)); !st) return st;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

// The fields of one record or variant, read from an object or from the array form.
// Call required/defaulted once per field, in declaration order, then finish().
class Fields {
 public:
  // `what` names the type in errors ("struct SessionMeta", "struct variant InputEvent::Wheel").
  // In the array form the fields start at `first_element` (1 when element 0 is a tag).
  Fields(const Value& v, std::string_view what, const Path& at, std::size_t first_element = 0);

  template <class T>
  void required(std::string_view name, T& out) {
    field(name, out, true);
  }
  // An absent field keeps the value `out` already holds.
  template <class T>
  void defaulted(std::string_view name, T& out) {
    field(name, out, false);
  }

  // The first error met: a wrong type or a repeated field first, then a missing field, then an
  // array of the wrong length.
  orvanel::Status finish();
  // finish(), then `value` when every field read.
  template <class T>
  orvanel::Result<T> finish(T value) {
    if (auto st = finish(); !st) return std::move(st).take_error();
    return value;
  }

 private:
  template <class T>
  void field(std::string_view name, T& out, bool is_required) {
    const std::size_t position = count_++;
    const Path here = at_.key(name);
    const std::optional<Value> v = locate(name, position, is_required);
    if (!v || failed_) return;
    if (auto st = read(*v, out, here); !st) fail(std::move(st).take_error());
  }
  std::optional<Value> locate(std::string_view name, std::size_t position, bool is_required);
  void fail(orvanel::Error e);

  Value v_;
  std::string what_;
  Path at_;
  std::size_t first_;
  std::size_t count_ = 0;
  bool failed_ = false;
  std::optional<orvanel::Error> error_;    // wrong type, repeated field, wrong kind of value
  std::optional<orvanel::Error> missing_;  // first required field absent from an object
  bool short_array_ = false;               // a required field past the end of the array form
};

// Reads the tag of a tagged enumeration: the "type" member of an object (anywhere, exactly
// once) or element 0 of the array form, a string equal to one of `tags`. With allow_index, an
// unsigned integer below tags.size() also names the variant by position.
// `what` names the enumeration for a value that is neither object nor array
// ("internally tagged enum InputEvent").
orvanel::Result<std::size_t> read_tag(const Value& v, std::span<const std::string_view> tags,
                                      std::string_view what, const Path& at,
                                      bool allow_index = false);

// parse() then read(): the whole text as one T.
template <class T>
orvanel::Result<T> read_text(std::string_view text) {
  auto v = parse(text);
  if (!v) return std::move(v).take_error();
  T out{};
  if (auto st = read(*v, out, Path{}); !st) return std::move(st).take_error();
  return out;
}

}  // namespace orvanel_protocol::json
