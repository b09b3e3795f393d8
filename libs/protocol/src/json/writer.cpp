/*
 * Builds JSON text by appending to one string, in compact or indented form. Each value, bracket or
 * key first passes through before_value(), which sets commas and line breaks from two pieces of
 * state: empty_, a stack with one flag per open container, and after_key_, set between a key and
 * its value. Calls must nest properly, and inside an object each value must follow a key; the
 * writer does not check this.
 */
#include "orvanel_protocol/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "orvanel_protocol/json/utf8.hpp"

namespace orvanel_protocol::json {
namespace {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for control
    // characters below; the unsigned copy keeps them as they are.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

// Adds no comma, which is left to the caller. Invalid UTF-8 is repaired before escaping, and valid
// text is escaped straight from the input without a copy.
void append_string(std::string& out, std::string_view s) {
  out += '"';
  if (is_valid_utf8(s))
    append_escaped(out, s);
  else
    append_escaped(out, repair_utf8(s));
  out += '"';
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(empty_.size() * 2, ' ');
}

// For [1,2] the first call finds the flag true and only clears it, and the second finds it false
// and writes the comma. A value right after a key gets neither comma nor line break, and at the
// top level nothing is written.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  if (layout_ == Layout::Pretty) newline_indent();
}

void Writer::open(char c) {
  before_value();
  out_ += c;
  empty_.push_back(true);
}

void Writer::close(char c) {
  // The flag is read before the pop removes it, and the pop comes before the line break so that
  // the bracket lines up with the line that opened it. An empty container stays on one line as []
  // or {}.
  const bool was_empty = empty_.empty() || empty_.back();
  if (!empty_.empty()) empty_.pop_back();
  if (layout_ == Layout::Pretty && !was_empty) newline_indent();
  out_ += c;
}

Writer& Writer::begin_object() {
  open('{');
  return *this;
}
Writer& Writer::end_object() {
  close('}');
  return *this;
}
Writer& Writer::begin_array() {
  open('[');
  return *this;
}
Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  // Set last, since the before_value() call above would otherwise take the key itself for the
  // value.
  after_key_ = true;
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::string(std::string_view s) {
  before_value();
  append_string(out_, s);
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
  // room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::signed_integer(std::int64_t i) {
  before_value();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
  return *this;
}

// Kept apart from the double overload so the shortest digits are those of a float: 0.1f gives 0.1,
// where widening it first would give 0.10000000149011612.
Writer& Writer::number(float f) {
  if (!std::isfinite(f)) return null();
  before_value();
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  out_.append(buf, r.ptr);
  return *this;
}

Writer& Writer::number(double d) {
  // null() calls before_value() itself, so this test must come before the call below, or the
  // separator logic would run twice for one value.
  if (!std::isfinite(d)) return null();
  before_value();
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  out_.append(buf, r.ptr);
  return *this;
}

// Recurses once per nesting level and writes from the typed accessors, so white space and escapes
// come out in this writer's form rather than in that of the source text.
Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return null();
    case Value::Kind::Bool: return boolean(v.as_bool());
    case Value::Kind::Unsigned: return unsigned_integer(v.as_unsigned());
    case Value::Kind::Negative: return signed_integer(v.as_negative());
    case Value::Kind::Float: return number(v.as_double());
    case Value::Kind::String: return string(v.as_string());
    case Value::Kind::Array:
      begin_array();
      for (const auto& item : v.items()) value(item);
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const auto& m : v.members()) {
        key(m.name);
        value(m.value);
      }
      return end_object();
  }
  return *this;
}

}  // namespace orvanel_protocol::json
