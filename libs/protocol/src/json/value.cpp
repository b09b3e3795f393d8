#include "orvanel_protocol/json/value.hpp"

#include <utility>

namespace orvanel_protocol::json {

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.b_ = b;
  return v;
}

Value Value::unsigned_integer(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::Unsigned;
  v.u_ = u;
  return v;
}

Value Value::negative_integer(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Negative;
  v.i_ = i;
  return v;
}

Value Value::floating(double d, std::string raw, bool integer_text) {
  Value v;
  v.kind_ = Kind::Float;
  v.d_ = d;
  v.text_ = std::move(raw);
  v.b_ = integer_text;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

Value Value::array() { return array(std::vector<Value>{}); }
Value Value::object() { return object(std::vector<Member>{}); }

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

double Value::as_double() const noexcept {
  switch (kind_) {
    case Kind::Unsigned: return static_cast<double>(u_);
    case Kind::Negative: return static_cast<double>(i_);
    case Kind::Float: return d_;
    default: return 0;
  }
}

const Value* Value::find(std::string_view name) const noexcept {
  for (const auto& m : members_)
    if (m.name == name) return &m.value;
  return nullptr;
}

std::string_view Value::kind_name(Kind k) noexcept {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "boolean";
    case Kind::Unsigned:
    case Kind::Negative: return "integer";
    case Kind::Float: return "floating point";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.b_ == b.b_;
    case Value::Kind::Unsigned: return a.u_ == b.u_;
    case Value::Kind::Negative: return a.i_ == b.i_;
    case Value::Kind::Float: return a.d_ == b.d_ && a.text_ == b.text_;
    case Value::Kind::String: return a.text_ == b.text_;
    case Value::Kind::Array: return a.items_ == b.items_;
    case Value::Kind::Object: return a.members_ == b.members_;
  }
  return false;
}

}  // namespace orvanel_protocol::json
