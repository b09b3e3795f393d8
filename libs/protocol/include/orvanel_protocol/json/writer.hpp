#pragma once
// JSON writing: compact for the wire, two-space pretty for data files.
//
// Usage:
//   json::Writer w;                                  // compact: {"type":"a","n":1}
//   w.begin_object().field("type", "a").field("n", 1u).end_object();
//   std::string text = std::move(w).take();
//
//   json::Writer p(json::Writer::Layout::Pretty);    // data files
//   p.begin_object().key("ids").begin_array().end_array().end_object();
//   // {
//   //   "ids": []
//   // }
//
// Members come out in the order written. Strings escape only the quotation mark, the reverse
// solidus and U+0000..U+001F (\b \t \n \f \r, others \u00xx in lower case); everything else,
// non-ASCII, '/' and U+007F included, is written as is. Text that is not valid UTF-8 is repaired
// first (U+FFFD per maximal invalid subpart), so writing never fails. A float is written in the
// shortest form that reads back as the same float (0.1f -> 0.1); a non-finite one as null.
// Pretty layout: two spaces per level, one member or element per line, ": " after each key,
// "[]" and "{}" when empty, no newline at the end.
// field(key, v) and json::write(w, v) take bool, strings, integers, float, double,
// std::optional (none is null), std::vector and every type with `void to_json(Writer&) const`.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvanel_protocol/json/value.hpp"

namespace orvanel_protocol::json {

class Writer {
 public:
  enum class Layout { Compact, Pretty };
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);  // the next value is this member's
  Writer& null();
  Writer& boolean(bool b);
  Writer& string(std::string_view s);
  Writer& unsigned_integer(std::uint64_t u);
  Writer& signed_integer(std::int64_t i);
  Writer& number(float f);
  Writer& number(double d);
  Writer& value(const Value& v);  // a parsed value, written anew in this layout

  template <class T>
  Writer& field(std::string_view name, const T& v);

  const std::string& str() const& noexcept { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void newline_indent();

  Layout layout_;
  std::string out_;
  std::vector<bool> empty_;  // one per open container: nothing written in it yet
  bool after_key_ = false;
};

// Appends `s` as a JSON string (quotes included) by the escaping rules above.
void append_string(std::string& out, std::string_view s);

inline void write(Writer& w, bool b) { w.boolean(b); }
inline void write(Writer& w, std::string_view s) { w.string(s); }
inline void write(Writer& w, const std::string& s) { w.string(s); }
inline void write(Writer& w, const char* s) { w.string(s); }
inline void write(Writer& w, float f) { w.number(f); }
inline void write(Writer& w, double d) { w.number(d); }
inline void write(Writer& w, const Value& v) { w.value(v); }
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
void write(Writer& w, T u) {
  w.unsigned_integer(u);
}
template <std::signed_integral T>
void write(Writer& w, T i) {
  w.signed_integer(i);
}
template <class T>
  requires requires(const T& t, Writer& w) { t.to_json(w); }
void write(Writer& w, const T& t) {
  t.to_json(w);
}
template <class T>
void write(Writer& w, const std::optional<T>& o) {
  if (o)
    write(w, *o);
  else
    w.null();
}
template <class T>
void write(Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write(w, item);
  w.end_array();
}

template <class T>
Writer& Writer::field(std::string_view name, const T& v) {
  key(name);
  write(*this, v);
  return *this;
}

}  // namespace orvanel_protocol::json
