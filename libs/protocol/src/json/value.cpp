/*
 * Gives read access to JSON text without building a tree. A Value is a kind and a pair of offsets
 * into a shared string, so making one only scans for its end, and numbers and strings are decoded
 * when an accessor asks for them. The Items and Members iterators create the children on the way,
 * each through Value::at with the same shared text, which keeps that text alive as long as a child
 * exists. Nothing is cached, so counting, indexing and lookup walk the text again on each call.
 */
#include "orvanel_protocol/json/value.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "json/number.hpp"

// Every function here walks a text that parse() has already checked, so it never meets a
// malformed token, an unbalanced bracket or the end of the text where a value should stand.

namespace orvanel_protocol::json {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// From just past an opening quote to just past the closing one.
std::size_t skip_string_body(std::string_view s, std::size_t i) {
  // Each round looks at the next quote. In a\"b" the first quote has one reverse solidus before
  // it, so the search goes on; in a\\" the run is two, an escaped solidus, so the quote closes the
  // string.
  for (;;) {
    const void* hit = std::memchr(s.data() + i, '"', s.size() - i);
    std::size_t q = static_cast<const char*>(hit) - s.data();
    // A quote is escaped when an odd run of reverse solidi stands before it.
    std::size_t back = 0;
    while (q - back > i && s[q - back - 1] == '\\') ++back;
    if (back % 2 == 0) return q + 1;
    // Moving i past the escaped quote also bounds the next backward count, which stops at i and so
    // cannot run into text already judged.
    i = q + 1;
  }
}

// Past the whole value that starts at i.
std::size_t skip_value(std::string_view s, std::size_t i) {
  switch (s[i]) {
    case '"': return skip_string_body(s, i + 1);
    case 't':
    case 'n': return i + 4;
    case 'f': return i + 5;
    case '[':
    case '{': {
      // One counter serves both bracket kinds, because the text is known to be balanced. It goes
      // to 1 on the opening bracket at i, and nesting costs no recursion.
      std::size_t depth = 0;
      for (;;) {
        const char c = s[i];
        if (c == '"') {
          // Strings are skipped whole, since a bracket inside one, as in ["]"], must not change
          // the depth.
          i = skip_string_body(s, i + 1);
          continue;
        }
        if (c == '[' || c == '{') {
          ++depth;
        } else if (c == ']' || c == '}') {
          if (--depth == 0) return i + 1;
        }
        ++i;
      }
    }
    default:
      while (i < s.size() && number_char(s[i])) ++i;
      return i;
  }
}

// Expects four hex digits at i; whatever is neither a decimal digit nor a lower-case letter is
// taken as A to F.
unsigned hex4(std::string_view s, std::size_t i) {
  unsigned v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = s[i + k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else v |= static_cast<unsigned>(c - 'A' + 10);
  }
  return v;
}

// Appends cp in one to four bytes, six bits to each continuation byte. U+20AC takes the three-byte
// branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, which gives E2 82 AC.
void put_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The decoded text of the string token s[begin, end) (quotes included).
std::string decode(std::string_view s, std::size_t begin, std::size_t end) {
  std::string out;
  const std::size_t last = end - 1;  // the closing quote
  std::size_t i = begin + 1;
  out.reserve(last - i);
  while (i < last) {
    const void* hit = std::memchr(s.data() + i, '\\', last - i);
    const std::size_t stop = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : last;
    // Copies the stretch before the next escape in one go; without a further escape, stop equals
    // last and this is the rest of the string.
    out.append(s.data() + i, stop - i);
    if (stop == last) break;
    const char e = s[stop + 1];
    i = stop + 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned cp = hex4(s, i);
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {  // checked: a low surrogate follows
          // i now stands on the reverse solidus of the second escape, so its digits begin at i + 2
          // and the whole escape is six characters long.
          const unsigned low = hex4(s, i + 2);
          i += 6;
          // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(out, cp);
        break;
      }
      default: out += e; break;  // '"', '\\', '/'
    }
  }
  return out;
}

// The first character settles everything but numbers. A number with a point or exponent is Float;
// an integer is Negative or Unsigned by its sign if it fits 64 bits, otherwise Float. So
// 18446744073709551615 is Unsigned, and 18446744073709551616 is Float.
Value::Kind kind_of(std::string_view s, std::size_t begin, std::size_t end) {
  switch (s[begin]) {
    case '{': return Value::Kind::Object;
    case '[': return Value::Kind::Array;
    case '"': return Value::Kind::String;
    case 't':
    case 'f': return Value::Kind::Bool;
    case 'n': return Value::Kind::Null;
    default: break;
  }
  const std::string_view tok = s.substr(begin, end - begin);
  if (tok.find_first_of(".eE") != std::string_view::npos) return Value::Kind::Float;
  if (tok[0] == '-') {
    std::int64_t i = 0;
    const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), i);
    return r.ec == std::errc() ? Value::Kind::Negative : Value::Kind::Float;
  }
  std::uint64_t u = 0;
  const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), u);
  return r.ec == std::errc() ? Value::Kind::Unsigned : Value::Kind::Float;
}

}  // namespace

// begin must be the first character of a value, not white space before it. The view s stays good
// after the move at the end, because only the pointer moves and the string keeps its place.
Value Value::at(std::shared_ptr<const std::string> text, std::size_t begin) {
  Value v;
  const std::string_view s = *text;
  v.begin_ = begin;
  v.end_ = skip_value(s, begin);
  v.kind_ = kind_of(s, begin, v.end_);
  v.text_ = std::move(text);
  return v;
}

bool Value::as_bool() const noexcept { return kind_ == Kind::Bool && (*text_)[begin_] == 't'; }

// Returns 0 for every other kind, so a caller who must tell that from a real 0 checks the kind
// first. The conversion result needs no check here: kind_of gave this kind only after the same
// conversion succeeded.
std::uint64_t Value::as_unsigned() const noexcept {
  std::uint64_t u = 0;
  if (kind_ != Kind::Unsigned) return 0;
  const std::string_view t = span();
  std::from_chars(t.data(), t.data() + t.size(), u);
  return u;
}

std::int64_t Value::as_negative() const noexcept {
  std::int64_t i = 0;
  if (kind_ != Kind::Negative) return 0;
  const std::string_view t = span();
  std::from_chars(t.data(), t.data() + t.size(), i);
  return i;
}

// Integers convert as well, but beyond 2^53 a double cannot hold each of them, so large ones may
// be rounded.
double Value::as_double() const noexcept {
  switch (kind_) {
    case Kind::Unsigned: return static_cast<double>(as_unsigned());
    case Kind::Negative: return static_cast<double>(as_negative());
    case Kind::Float: return number_value(span());
    default: return 0;
  }
}

// True for an integer too large for 64 bits, which kind_of files under Float although it has
// neither point nor exponent.
bool Value::float_is_integer_text() const noexcept {
  return kind_ == Kind::Float && span().find_first_of(".eE") == std::string_view::npos;
}

std::string Value::as_string() const {
  if (kind_ != Kind::String) return {};
  return decode(*text_, begin_, end_);
}

// Any other kind yields an empty range: the default Value has no text, and begin() and end() then
// both return a default iterator.
Items Value::items() const noexcept { return Items(is_array() ? *this : Value()); }
Members Value::members() const noexcept { return Members(is_object() ? *this : Value()); }

std::optional<Value> Value::find(std::string_view name) const {
  // Names are compared after decoding, so an escaped spelling matches too. The search is linear
  // and stops at the first match, which would win if a name stood twice.
  for (const auto& m : members())
    if (m.name == name) return m.value;
  return std::nullopt;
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

// The kinds must match first, so 1 and 1.0 differ. Strings compare by decoded text, whatever their
// escapes.
bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.as_bool() == b.as_bool();
    case Value::Kind::Unsigned: return a.as_unsigned() == b.as_unsigned();
    case Value::Kind::Negative: return a.as_negative() == b.as_negative();
    // The spelling counts as well as the value: 1.0 and 1.00 are not equal.
    case Value::Kind::Float: return a.as_double() == b.as_double() && a.span() == b.span();
    case Value::Kind::String: return a.as_string() == b.as_string();
    case Value::Kind::Array: {
      auto x = a.items(), y = b.items();
      auto i = x.begin(), j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j)
        if (!(*i == *j)) return false;
      // Both sides must be used up, or [1] would equal [1,2].
      return i == x.end() && j == y.end();
    }
    case Value::Kind::Object: {
      auto x = a.members(), y = b.members();
      // Members are paired in text order, so equality depends on that order and not just on the
      // set of names.
      auto i = x.begin(), j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j)
        if (!(*i == *j)) return false;
      return i == x.end() && j == y.end();
    }
  }
  return false;
}

// ---- items ----

void Items::iterator::load() {
  // Needs next_ on the first character of an item or on the closing bracket. The bracket leaves an
  // empty Value, so the end position must not be dereferenced for data or advanced.
  const std::string_view s = *text_;
  if (s[next_] == ']') {
    current_ = Value();
    return;
  }
  current_ = Value::at(text_, next_);
}

Items::iterator& Items::iterator::operator++() {
  const std::string_view s = *text_;
  // Continues from the end of the current item, which load() has already found, so no item is
  // scanned a second time for the step.
  std::size_t i = skip_space(s, current_.end_);
  if (s[i] == ',') i = skip_space(s, i + 1);
  next_ = i;
  load();
  return *this;
}

Items::iterator Items::begin() const {
  iterator it;
  if (!array_.text_) return it;
  it.text_ = array_.text_;
  it.next_ = skip_space(*array_.text_, array_.begin_ + 1);
  it.load();
  return it;
}

Items::iterator Items::end() const {
  iterator it;
  if (!array_.text_) return it;
  // This is the offset of the closing bracket, where next_ of a walking iterator comes to rest
  // after the last item or at once in an empty array.
  it.next_ = array_.end_ - 1;
  return it;
}

std::size_t Items::size() const {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

bool Items::empty() const noexcept { return begin() == end(); }

// i must be below size(). Every call starts from the first item, so a loop over indexes takes
// quadratic time; iterate instead.
Value Items::operator[](std::size_t i) const {
  auto it = begin();
  while (i-- > 0) ++it;
  return *it;
}

// ---- members ----

void Members::iterator::load() {
  const std::string_view s = *text_;
  if (s[next_] == '}') {
    current_ = Member();
    return;
  }
  // next_ is on the opening quote of the name. The colon may have white space on both sides, hence
  // the two skips before the value begins.
  const std::size_t name_end = skip_string_body(s, next_ + 1);
  current_.name = decode(s, next_, name_end);
  const std::size_t colon = skip_space(s, name_end);
  current_.value = Value::at(text_, skip_space(s, colon + 1));
}

Members::iterator& Members::iterator::operator++() {
  const std::string_view s = *text_;
  // The value ends the member, so the search for a comma or the closing brace starts there.
  std::size_t i = skip_space(s, current_.value.end_);
  if (s[i] == ',') i = skip_space(s, i + 1);
  next_ = i;
  load();
  return *this;
}

Members::iterator Members::begin() const {
  iterator it;
  if (!object_.text_) return it;
  it.text_ = object_.text_;
  it.next_ = skip_space(*object_.text_, object_.begin_ + 1);
  it.load();
  return it;
}

Members::iterator Members::end() const {
  iterator it;
  if (!object_.text_) return it;
  it.next_ = object_.end_ - 1;
  return it;
}

std::size_t Members::size() const {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

bool Members::empty() const noexcept { return begin() == end(); }

Member Members::operator[](std::size_t i) const {
  auto it = begin();
  while (i-- > 0) ++it;
  return *it;
}

}  // namespace orvanel_protocol::json
