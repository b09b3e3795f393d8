/*
 * Converts parsed Values into C++ values and turns each mismatch into an error that names the
 * expected type and the place. The read overloads handle scalars, Fields handles records given as
 * objects or arrays, and read_tag picks a variant by its tag. A Path travels with each call and is
 * turned into text when an error is built. Fields collects faults while its fields are looked up
 * and reports one of them in finish, so a record is not known to be good until finish has
 * returned.
 */
#include "orvanel_protocol/json/read.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace orvanel_protocol::json {
namespace {

// Checks the range before it writes, so out keeps its old value on failure. An integer too large
// for 64 bits arrives as Float, and float_is_integer_text separates it from a real fraction:
// 18446744073709551616 is out of range, while 1.0 is a wrong type.
orvanel::Status read_unsigned(const Value& v, std::uint64_t max, std::string_view name,
                              std::uint64_t& out, const Path& at) {
  if (v.kind() == Value::Kind::Unsigned) {
    if (v.as_unsigned() > max)
      return error_at(at, "invalid value: integer out of range, expected " + std::string(name));
    out = v.as_unsigned();
    return {};
  }
  if (v.kind() == Value::Kind::Float && v.float_is_integer_text())
    return error_at(at, "invalid value: integer out of range, expected " + std::string(name));
  return wrong_type(v, name, at);
}

// The limit passed down is the maximum of T, so the cast cannot drop bits: for u16, 65535 passes
// and 65536 is refused before it.
template <class T>
orvanel::Status read_small(const Value& v, T& out, std::string_view name, const Path& at) {
  std::uint64_t u = 0;
  if (auto st = read_unsigned(v, std::numeric_limits<T>::max(), name, u, at); !st) return st;
  out = static_cast<T>(u);
  return {};
}

}  // namespace

// Recurses up to the root, which adds no text, and appends on the way back. A dot goes in just
// when something precedes the key, so key list, index 0 and key on give list[0].on.
std::string Path::text() const {
  if (parent_ == nullptr) return {};
  std::string head = parent_->text();
  if (is_key_) {
    if (!head.empty()) head += '.';
    head.append(name_);
  } else {
    head += '[';
    head += std::to_string(index_);
    head += ']';
  }
  return head;
}

orvanel::Error error_at(const Path& at, std::string message) {
  if (!at.is_root()) {
    message += " at ";
    message += at.text();
  }
  return orvanel::Error{std::move(message)};
}

orvanel::Error wrong_type(const Value& v, std::string_view expected, const Path& at) {
  std::string m = "invalid type: ";
  m.append(v.kind_name()).append(", expected ").append(expected);
  return error_at(at, std::move(m));
}

orvanel::Status read(const Value& v, bool& out, const Path& at) {
  if (!v.is_bool()) return wrong_type(v, "a boolean", at);
  out = v.as_bool();
  return {};
}

orvanel::Status read(const Value& v, std::string& out, const Path& at) {
  if (!v.is_string()) return wrong_type(v, "a string", at);
  out = v.as_string();
  return {};
}

orvanel::Status read(const Value& v, std::uint8_t& out, const Path& at) {
  return read_small(v, out, "u8", at);
}
orvanel::Status read(const Value& v, std::uint16_t& out, const Path& at) {
  return read_small(v, out, "u16", at);
}
orvanel::Status read(const Value& v, std::uint32_t& out, const Path& at) {
  return read_small(v, out, "u32", at);
}
orvanel::Status read(const Value& v, std::uint64_t& out, const Path& at) {
  return read_small(v, out, "u64", at);
}

// Negative values are taken as they are, but an Unsigned one may exceed the signed range.
// 9223372036854775808 is refused before the cast, which would otherwise turn it into a negative
// number.
orvanel::Status read(const Value& v, std::int64_t& out, const Path& at) {
  if (v.kind() == Value::Kind::Negative) {
    out = v.as_negative();
    return {};
  }
  if (v.kind() == Value::Kind::Unsigned) {
    if (v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return error_at(at, "invalid value: integer out of range, expected i64");
    out = static_cast<std::int64_t>(v.as_unsigned());
    return {};
  }
  if (v.kind() == Value::Kind::Float && v.float_is_integer_text())
    return error_at(at, "invalid value: integer out of range, expected i64");
  return wrong_type(v, "i64", at);
}

orvanel::Status read(const Value& v, float& out, const Path& at) {
  switch (v.kind()) {
    // One cast from the integer rounds once: 16777217 lies halfway between two floats and becomes
    // 16777216.
    case Value::Kind::Unsigned: out = static_cast<float>(v.as_unsigned()); return {};
    case Value::Kind::Negative:
      // "-0" is a negative integer zero: keep its sign, as the writer writes -0.0f that way.
      out = v.as_negative() == 0 ? -0.0f : static_cast<float>(v.as_negative());
      return {};
    case Value::Kind::Float: {
      const double d = v.as_double();
      // The text was already too large for a double, so the float is infinite too and keeps the
      // sign.
      if (std::isinf(d)) {
        out = static_cast<float>(d);
        return {};
      }
      // Round the decimal text straight to f32: going through the double could round twice.
      const std::string_view raw = v.raw_number();
      float f = 0;
      const auto r = std::from_chars(raw.data(), raw.data() + raw.size(), f);
      if (r.ec == std::errc() && r.ptr == raw.data() + raw.size()) {
        out = f;
      } else if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
        // from_chars leaves f untouched when the text is out of range, so the double decides. 1e39
        // fits a double but not a float, and casting it would be undefined, hence the explicit
        // infinity.
        out = d < 0 ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
      } else {
        out = static_cast<float>(d);  // a magnitude below the f32 range
      }
      return {};
    }
    default: return wrong_type(v, "f32", at);
  }
}

orvanel::Status read(const Value& v, double& out, const Path& at) {
  if (!v.is_number()) return wrong_type(v, "f64", at);
  out = v.as_double();
  return {};
}

// A constructor cannot return a Status, so a value of the wrong kind is recorded here and handed
// out by finish. first_element shifts the array form: with 1, position 0 reads element 1.
Fields::Fields(const Value& v, std::string_view what, const Path& at, std::size_t first_element)
    : v_(v), what_(what), at_(at), first_(first_element) {
  if (!v.is_object() && !v.is_array()) {
    error_ = wrong_type(v, what_, at_);
    failed_ = true;
  }
}

// Keeps the first error, and failed_ makes later lookups return nothing.
void Fields::fail(orvanel::Error e) {
  if (!error_) error_ = std::move(e);
  failed_ = true;
}

std::optional<Value> Fields::locate(std::string_view name, std::size_t position,
                                    bool is_required) {
  if (failed_) return std::nullopt;
  if (v_.is_array()) {
    // The index counts down while the iterator advances: with first_ 1 and position 2, three
    // elements are passed over and element 3 is returned.
    std::size_t i = first_ + position;
    const auto items = v_.items();
    for (auto it = items.begin(); it != items.end(); ++it)
      if (i-- == 0) return *it;
    // A missing optional element is no fault, so a short array is noted just for required ones.
    if (is_required) short_array_ = true;
    return std::nullopt;
  }
  // The loop goes on after a match, because a second member of the same name must be found and
  // refused. Repeats of names that are not asked for go unnoticed.
  std::optional<Value> found;
  for (const auto& m : v_.members()) {
    if (m.name != name) continue;
    if (found) {
      fail(error_at(at_, "duplicate field `" + std::string(name) + "`"));
      return std::nullopt;
    }
    found = m.value;
  }
  // Keeps the first missing name but does not set failed_, so later fields are still read and a
  // wrong type among them can take precedence.
  if (!found && is_required && !missing_)
    missing_ = error_at(at_, "missing field `" + std::string(name) + "`");
  return found;
}

// Call it after the last field: the length check compares the array with count_. A recorded error
// comes first, then a missing field, then the length.
orvanel::Status Fields::finish() {
  if (error_) return *error_;
  if (missing_) return *missing_;
  if (v_.is_array()) {
    const std::size_t length = v_.items().size();
    // The min stops the unsigned subtraction from wrapping when the array is shorter than first_.
    const std::size_t given = length - std::min(first_, length);
    // An empty array is refused even if each field has a default, but not when leading elements
    // were set aside through first_.
    const bool empty_record = first_ == 0 && length == 0;
    if (short_array_ || given > count_ || empty_record) {
      std::string m = "invalid length " + std::to_string(given) + ", expected " + what_ +
                      " with " + std::to_string(count_) + (count_ == 1 ? " element" : " elements");
      return error_at(at_, std::move(m));
    }
  }
  return {};
}

// Returns the position of the tag in tags. An object may hold it under "type" in any place but
// just once, and an array must hold it first. Faults in the tag itself are reported at here, while
// a missing or repeated tag is reported at the enclosing value.
orvanel::Result<std::size_t> read_tag(const Value& v, std::span<const std::string_view> tags,
                                      std::string_view what, const Path& at, bool allow_index) {
  std::optional<Value> tag;
  Path here = at.key("type");
  if (v.is_object()) {
    for (const auto& m : v.members()) {
      if (m.name != "type") continue;
      if (tag) return error_at(at, "duplicate field `type`");
      tag = m.value;
    }
  } else if (v.is_array()) {
    if (!v.items().empty()) tag = v.items().front();
    here = at.index(0);
  } else {
    return wrong_type(v, what, at);
  }
  if (!tag) return error_at(at, "missing field `type`");
  if (tag->is_string()) {
    const std::string name = tag->as_string();
    for (std::size_t i = 0; i < tags.size(); ++i)
      if (name == tags[i]) return i;
    // Lists the accepted names and leaves out the text that was received.
    std::string m = "unknown variant, expected one of ";
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (i != 0) m += ", ";
      m.append("`").append(tags[i]).append("`");
    }
    return error_at(here, std::move(m));
  }
  // A number counts as a tag just when the caller allows it, and it must be below tags.size():
  // with two tags, 1 is accepted and 2 is out of range.
  if (allow_index && tag->kind() == Value::Kind::Unsigned) {
    if (tag->as_unsigned() < tags.size()) return static_cast<std::size_t>(tag->as_unsigned());
    return error_at(here, "invalid value: integer out of range, expected variant index 0 <= i < " +
                              std::to_string(tags.size()));
  }
  return wrong_type(*tag, "variant identifier", here);
}

}  // namespace orvanel_protocol::json
