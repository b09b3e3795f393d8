/*
 * Checks a JSON text from end to end and only then hands out a Value positioned at its root.
 * parse() runs a Checker, which pulls tokens one at a time from its Lexer and follows the grammar
 * with loops and one flag per open bracket instead of recursion. Lexical faults travel as a
 * Tok::Error token plus a stored message; grammar faults are worded by the Checker. Positions come
 * from the lexer's end(), so an error text has to be built before another token is read.
 */
#include "orvanel_protocol/json/parse.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "json/number.hpp"

// One pass over the text checks every token and the nesting, keeping nothing but a stack of
// at most kMaxDepth open brackets; the Value it gives reads the (copied) text on demand. The
// faults are named as the project's JSON texts have always named them ("invalid literal",
// "unexpected ']'; expected '[', '{', or a literal", ...), at the 1-based line and column of
// the byte where the fault was seen.

namespace orvanel_protocol::json {
namespace {

// End and Error are ordinary tokens, so the Checker's mismatch branches reject them without
// separate tests.
enum class Tok {
  BeginArray, EndArray, BeginObject, EndObject, NameSep, ValueSep,
  True, False, Null, String, Number, End, Error,
};

std::string_view token_name(Tok t) {
  switch (t) {
    case Tok::BeginArray: return "'['";
    case Tok::EndArray: return "']'";
    case Tok::BeginObject: return "'{'";
    case Tok::EndObject: return "'}'";
    case Tok::NameSep: return "':'";
    case Tok::ValueSep: return "','";
    case Tok::True: return "true literal";
    case Tok::False: return "false literal";
    case Tok::Null: return "null literal";
    case Tok::String: return "string literal";
    case Tok::Number: return "number literal";
    case Tok::End: return "end of input";
    case Tok::Error: return "<parse error>";
  }
  return "<uninitialized>";
}

constexpr std::array<const char*, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Needs c below 32, the size of kControlNames. For 0x0A the digits are kHex[0] and kHex[10],
// giving the code 000A, the name LF and, from kShort[2], the short form with n.
std::string control_message(unsigned c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string code = "00";
  code += kHex[c >> 4];
  code += kHex[c & 15];
  std::string m = "invalid string: control character U+" + code + " (" + kControlNames[c] +
                  ") must be escaped to \\u" + code;
  // The blank at index 3 stands for U+000B, which has no short escape in JSON.
  static constexpr std::string_view kShort = "btn fr";  // U+0008..U+000D
  if (c >= 8 && c <= 13 && kShort[c - 8] != ' ') {
    m += " or \\";
    m += kShort[c - 8];
  }
  return m;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // The next token. `end()` is then just past it; on Error, just past the byte that failed.
  Tok next() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
    if (i_ >= s_.size()) {
      end_ = s_.size() + 1;
      return Tok::End;
    }
    const char c = s_[i_];
    switch (c) {
      case '[': return single(Tok::BeginArray);
      case ']': return single(Tok::EndArray);
      case '{': return single(Tok::BeginObject);
      case '}': return single(Tok::EndObject);
      case ':': return single(Tok::NameSep);
      case ',': return single(Tok::ValueSep);
      case 't': return literal("true", Tok::True);
      case 'f': return literal("false", Tok::False);
      case 'n': return literal("null", Tok::Null);
      case '"': return string();
      default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    return fail(i_, "invalid literal");
  }

  std::size_t end() const { return end_; }
  const std::string& message() const { return message_; }

 private:
  Tok single(Tok t) {
    end_ = ++i_;
    return t;
  }
  // Fails at byte k (k == size: the end of the text).
  Tok fail(std::size_t k, std::string message) {
    end_ = k + 1;
    message_ = std::move(message);
    return Tok::Error;
  }
  // The '\0' given past the end looks like a NUL byte in the text, so callers must also ask has().
  char at(std::size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
  bool has(std::size_t k) const { return k < s_.size(); }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool hex(char c) {
    return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // next() has matched the first letter, so the comparison starts at 1. Nothing is checked after
  // the word: "truex" gives True, and the Checker then rejects the x.
  Tok literal(std::string_view word, Tok t) {
    for (std::size_t k = 1; k < word.size(); ++k)
      if (!has(i_ + k) || s_[i_ + k] != word[k]) return fail(i_ + k, "invalid literal");
    i_ += word.size();
    end_ = i_;
    return t;
  }

  Tok number() {
    std::size_t k = i_;
    if (s_[k] == '-') {
      ++k;
      if (!has(k) || !digit(s_[k])) return fail(k, "invalid number; expected digit after '-'");
    }
    // A digit is certain here, from next() or from the check after '-'. A leading 0 ends the
    // integer part, so "01" yields the token 0 and the Checker meets the 1 as a misplaced second
    // number.
    if (s_[k] == '0') {
      ++k;
    } else {
      while (has(k) && digit(s_[k])) ++k;
    }
    if (has(k) && s_[k] == '.') {
      ++k;
      if (!has(k) || !digit(s_[k])) return fail(k, "invalid number; expected digit after '.'");
      while (has(k) && digit(s_[k])) ++k;
    }
    if (has(k) && (s_[k] == 'e' || s_[k] == 'E')) {
      ++k;
      if (has(k) && (s_[k] == '+' || s_[k] == '-')) {
        ++k;
        if (!has(k) || !digit(s_[k]))
          return fail(k, "invalid number; expected digit after exponent sign");
      } else if (!has(k) || !digit(s_[k])) {
        return fail(k, "invalid number; expected '+', '-', or digit after exponent");
      }
      while (has(k) && digit(s_[k])) ++k;
    }
    i_ = end_ = k;
    return Tok::Number;
  }

  // Four hex digits at k, or the position of the first byte that is not one.
  bool codepoint(std::size_t& k, unsigned& cp, std::size_t& bad) {
    cp = 0;
    for (std::size_t n = 0; n < 4; ++n, ++k) {
      const char c = at(k);
      if (!has(k) || !hex(c)) {
        bad = k;
        return false;
      }
      // The OR with 0x20 folds capitals into small letters: 'F' becomes 'f', worth 15.
      cp = cp * 16 + static_cast<unsigned>(digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return true;
  }

  // Checks the literal without storing its content. Each round skips plain bytes, then handles one
  // closing quote, escape or UTF-8 sequence.
  Tok string() {
    std::size_t k = i_ + 1;
    for (;;) {
      // The common run of plain bytes.
      while (has(k)) {
        const auto b = static_cast<unsigned char>(s_[k]);
        if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
        ++k;
      }
      if (!has(k)) return fail(k, "invalid string: missing closing quote");
      const auto b = static_cast<unsigned char>(s_[k]);
      if (b == '"') {
        i_ = end_ = k + 1;
        return Tok::String;
      }
      if (b < 0x20) return fail(k, control_message(b));
      if (b == '\\') {
        ++k;
        const char e = at(k);
        if (!has(k)) return fail(k, "invalid string: forbidden character after backslash");
        if (e == 'u') {
          ++k;
          unsigned cp = 0;
          std::size_t bad = 0;
          if (!codepoint(k, cp, bad))
            return fail(bad, "invalid string: '\\u' must be followed by 4 hex digits");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            static constexpr const char* kPair =
                "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF";
            if (!has(k) || s_[k] != '\\') return fail(k, kPair);
            if (!has(k + 1) || s_[k + 1] != 'u') return fail(k + 1, kPair);
            k += 2;
            unsigned low = 0;
            if (!codepoint(k, low, bad))
              return fail(bad, "invalid string: '\\u' must be followed by 4 hex digits");
            // codepoint() has moved k past the four digits, so k - 1 reports the last of them.
            if (low < 0xDC00 || low > 0xDFFF) return fail(k - 1, kPair);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail(k - 1, "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF");
          }
          continue;
        }
        static constexpr std::string_view kEscapes = "\"\\/bfnrt";
        if (kEscapes.find(e) == std::string_view::npos)
          return fail(k, "invalid string: forbidden character after backslash");
        ++k;
        continue;
      }
      // A UTF-8 sequence: the lead byte fixes the ranges of the bytes that follow.
      unsigned char lo = 0x80, hi = 0xBF;
      std::size_t more = 0;
      if (b >= 0xC2 && b <= 0xDF) {
        more = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        more = 2;
        // Limits on the first following byte: E0 and F0 get a higher floor against overlong forms,
        // ED a lower ceiling against encoded surrogates, and F4 one against values above U+10FFFF.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        more = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
      } else {
        return fail(k, "invalid string: ill-formed UTF-8 byte");
      }
      ++k;
      for (std::size_t n = 0; n < more; ++n, ++k) {
        const auto c = static_cast<unsigned char>(at(k));
        if (!has(k) || c < lo || c > hi) return fail(k, "invalid string: ill-formed UTF-8 byte");
        // The narrowed range applies only to the byte right after the lead; later ones take the
        // full 80..BF.
        lo = 0x80;
        hi = 0xBF;
      }
    }
  }

  std::string_view s_;
  // Where the next token is looked for. On a fault it stays at the token's start, while end_ marks
  // the failing byte.
  std::size_t i_ = 0;
  std::size_t end_ = 0;
  std::string message_;
};

// Where the reader stopped, as the 1-based line and column of the byte before `offset`.
std::string position_text(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i + 1 < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else {
      ++col;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(col);
}

// Good for one run: run() uses up the lexer and relies on depth_ starting at 0.
class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text), lex_(text) {}

  // Empty on success, else the error text.
  std::optional<std::string> run() {
    Tok t = lex_.next();
    for (;;) {
      // A value starts with t.
      switch (t) {
        case Tok::BeginObject:
        case Tok::BeginArray: {
          // Tested before the push, which keeps depth_ within open_. An empty bracket at the limit
          // is refused too, although it would not be pushed.
          if (depth_ >= kMaxDepth)
            return "malformed JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels";
          const bool object = t == Tok::BeginObject;
          t = lex_.next();
          if (t == (object ? Tok::EndObject : Tok::EndArray)) break;  // empty: a whole value
          open_[depth_++] = object;
          if (object) {
            if (auto e = member_name(t)) return e;
            t = lex_.next();
          }
          // t now holds the first token of the first element or member value, so the switch runs
          // again on it.
          continue;
        }
        case Tok::String:
        case Tok::Number:
        case Tok::True:
        case Tok::False:
        case Tok::Null: break;
        default: return unexpected(t, "'[', '{', or a literal");
      }
      // A whole value ended: what may follow it.
      for (;;) {
        // The root value is complete, so only the end may follow. Even a lexical fault counts as
        // trailing characters here, as in "1 @".
        if (depth_ == 0) {
          t = lex_.next();
          if (t == Tok::End) return std::nullopt;
          return "trailing characters at " + position_text(text_, lex_.end());
        }
        const bool object = open_[depth_ - 1];
        t = lex_.next();
        if (t == Tok::ValueSep) {
          t = lex_.next();
          if (object) {
            if (auto e = member_name(t)) return e;
            t = lex_.next();
          }
          // t is already the next value's first token. After a trailing comma, as in "[1,]", it is
          // ']' and falls to the switch's default branch, which rejects it.
          break;  // to the next value
        }
        if (t != (object ? Tok::EndObject : Tok::EndArray))
          return unexpected(t, object ? "'}'" : "']'");
        // The closed container is itself a finished value one level up, so the loop goes round to
        // see what follows it.
        --depth_;
      }
    }
  }

 private:
  // A member's name and the ':' after it, starting at t.
  std::optional<std::string> member_name(Tok t) {
    if (t != Tok::String) return unexpected(t, "string literal");
    t = lex_.next();
    if (t != Tok::NameSep) return unexpected(t, "':'");
    return std::nullopt;
  }

  // For a well-formed but misplaced token the position is that of its last byte, since end() lies
  // just past it.
  std::string unexpected(Tok t, std::string_view expected) {
    std::string m = "malformed JSON at " + position_text(text_, lex_.end()) + ": ";
    if (t == Tok::Error) return m + lex_.message();
    m.append("unexpected ").append(token_name(t)).append("; expected ").append(expected);
    return m;
  }

  std::string_view text_;
  Lexer lex_;
  // Only the first depth_ entries count; those above are leftovers that the next push overwrites.
  std::array<bool, kMaxDepth> open_{};  // true: an object
  std::size_t depth_ = 0;
};

}  // namespace

orvanel::Result<Value> parse(std::string_view text) {
  // Without this test the Lexer would report the mark's first byte as a mere "invalid literal".
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    return orvanel::Error{"malformed JSON: byte order mark at the start of the text"};
  if (auto error = Checker(text).run()) return orvanel::Error{std::move(*error)};
  // The caller's view may end before the Value does, so the text moves into shared storage.
  // Copying after the check spares malformed input the cost.
  auto copy = std::make_shared<const std::string>(text);
  // Skips the same four bytes as Lexer::next(). The check has passed, so a value exists and begin
  // stops at its first byte; the copy holds the same bytes, so the offset fits it too.
  std::size_t begin = 0;
  while (begin < text.size() &&
         (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\n' || text[begin] == '\r'))
    ++begin;
  return Value::at(std::move(copy), begin);
}

}  // namespace orvanel_protocol::json
