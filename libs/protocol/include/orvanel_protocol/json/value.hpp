#pragma once
// A parsed JSON value, as the strict reader (parse.hpp) gives it.
//
// Usage:
//   auto v = orvanel_protocol::json::parse(text);      // Result<Value>
//   if (v->is_object()) for (const auto& m : v->members()) use(m.name, m.value);
//
// Unlike a general JSON library this keeps what the wire rules need:
// - object members in the order met, repeated names included (the type readers in read.hpp
//   decide which repeats reject a text);
// - the kind of number as written: an unsigned integer (no sign, fraction or exponent), a
//   negative integer, or a float (anything else, with the raw text kept for exact rounding);
// - strings as decoded UTF-8 (always valid; may hold U+0000).
// Most code does not touch Value directly: it reads through json::Fields and json::read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanel_protocol::json {

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

  Value() = default;
  static Value null();
  static Value boolean(bool b);
  static Value unsigned_integer(std::uint64_t u);
  static Value negative_integer(std::int64_t i);  // i <= 0 ("-0" is a negative integer 0)
  // A float token; `raw` is its text. `integer_text` marks an integer too large for 64 bits.
  static Value floating(double d, std::string raw, bool integer_text = false);
  static Value string(std::string s);
  static Value array();
  static Value array(std::vector<Value> items);
  static Value object();
  static Value object(std::vector<Member> members);

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_number() const noexcept {
    return kind_ == Kind::Unsigned || kind_ == Kind::Negative || kind_ == Kind::Float;
  }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Accessors; each is valid only for its kind.
  bool as_bool() const noexcept { return b_; }
  std::uint64_t as_unsigned() const noexcept { return u_; }
  std::int64_t as_negative() const noexcept { return i_; }
  double as_double() const noexcept;        // any number kind
  const std::string& raw_number() const noexcept { return text_; }  // Float only
  bool float_is_integer_text() const noexcept { return b_; }        // Float only
  const std::string& as_string() const noexcept { return text_; }
  const std::vector<Value>& items() const noexcept { return items_; }
  std::vector<Value>& items() noexcept { return items_; }
  const std::vector<Member>& members() const noexcept { return members_; }
  std::vector<Member>& members() noexcept { return members_; }

  // The first member with this name, or nullptr (objects only).
  const Value* find(std::string_view name) const noexcept;

  // A short name of the kind for error texts: "null", "boolean", "integer", "floating point",
  // "string", "array", "object".
  static std::string_view kind_name(Kind k) noexcept;
  std::string_view kind_name() const noexcept { return kind_name(kind_); }

  friend bool operator==(const Value& a, const Value& b);

 private:
  Kind kind_ = Kind::Null;
  bool b_ = false;
  std::uint64_t u_ = 0;
  std::int64_t i_ = 0;
  double d_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value Value::null() { return Value(); }

}  // namespace orvanel_protocol::json
