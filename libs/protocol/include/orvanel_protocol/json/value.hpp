#pragma once
// A parsed JSON value, as the strict reader (parse.hpp) gives it.
//
// Usage:
//   auto v = orvanel_protocol::json::parse(text);      // Result<Value>
//   if (v->is_object()) for (const auto& m : v->members()) use(m.name, m.value);
//
// A Value is a small handle on one value of a checked text, which every handle taken from it
// shares (the text is copied once by parse). Nothing is built for the parts of the text that
// nobody looks at: members, items, strings and numbers are read from the text when asked for,
// so a member that a reader skips costs no memory at all.
//
// Unlike a general JSON library this keeps what the wire rules need:
// - object members in the order met, repeated names included (the type readers in read.hpp
//   decide which repeats reject a text);
// - the kind of number as written: an unsigned integer (no sign, fraction or exponent), a
//   negative integer, or a float (anything else, its text kept for exact rounding);
// - strings as decoded UTF-8 (always valid; may hold U+0000).
// Most code does not touch Value directly: it reads through json::Fields and json::read.
//
// items() and members() walk the text: size() and operator[] cost a walk each, so loops use
// the iterators.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvanel_protocol::json {

struct Member;
class Items;
class Members;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

  Value() = default;  // null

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
  bool as_bool() const noexcept;
  std::uint64_t as_unsigned() const noexcept;
  std::int64_t as_negative() const noexcept;  // "-0" is a negative integer 0
  // Any number kind, by its true value: beyond the range of a double it is infinite, below
  // the smallest double it is zero (with its sign).
  double as_double() const noexcept;
  std::string_view raw_number() const noexcept { return span(); }  // Float only
  bool float_is_integer_text() const noexcept;  // Float only: an integer too big for 64 bits
  std::string as_string() const;               // decoded
  Items items() const noexcept;
  Members members() const noexcept;

  // The first member with this name (objects only).
  std::optional<Value> find(std::string_view name) const;

  // A short name of the kind for error texts: "null", "boolean", "integer", "floating point",
  // "string", "array", "object".
  static std::string_view kind_name(Kind k) noexcept;
  std::string_view kind_name() const noexcept { return kind_name(kind_); }

  friend bool operator==(const Value& a, const Value& b);

  // For the reader: the value that starts at `begin` in a checked text.
  static Value at(std::shared_ptr<const std::string> text, std::size_t begin);

 private:
  friend class Items;
  friend class Members;
  std::string_view span() const noexcept {
    return text_ ? std::string_view(*text_).substr(begin_, end_ - begin_) : std::string_view();
  }

  std::shared_ptr<const std::string> text_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  Kind kind_ = Kind::Null;
};

struct Member {
  std::string name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// The items of an array, in order.
class Items {
 public:
  class iterator {
   public:
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const Value& operator*() const noexcept { return current_; }
    const Value* operator->() const noexcept { return &current_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const noexcept { return next_ == o.next_; }

   private:
    friend class Items;
    void load();
    std::shared_ptr<const std::string> text_;
    std::size_t next_ = 0;  // where the current item starts; at the closing bracket: the end
    Value current_;
  };

  iterator begin() const;
  iterator end() const;
  std::size_t size() const;
  bool empty() const noexcept;
  Value front() const { return *begin(); }
  Value operator[](std::size_t i) const;

 private:
  friend class Value;
  explicit Items(const Value& array) : array_(array) {}
  Value array_;
};

// The members of an object, in the order met.
class Members {
 public:
  class iterator {
   public:
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    const Member& operator*() const noexcept { return current_; }
    const Member* operator->() const noexcept { return &current_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const noexcept { return next_ == o.next_; }

   private:
    friend class Members;
    void load();
    std::shared_ptr<const std::string> text_;
    std::size_t next_ = 0;  // where the current member's name starts; at '}': the end
    Member current_;
  };

  iterator begin() const;
  iterator end() const;
  std::size_t size() const;
  bool empty() const noexcept;
  Member front() const { return *begin(); }
  Member operator[](std::size_t i) const;

 private:
  friend class Value;
  explicit Members(const Value& object) : object_(object) {}
  Value object_;
};

}  // namespace orvanel_protocol::json
