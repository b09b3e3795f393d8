#include "orvanel_protocol/json/parse.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvanel_protocol::json {
namespace {

// Where the tokenizer stopped, as the 1-based line and column of that byte.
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

// The tokenizer's message without the part that quotes the input ("; last read: '...'").
std::string fault_kind(const std::string& what) {
  std::string_view w = what;
  const auto start = w.find("syntax error ");
  if (start == std::string_view::npos) return "syntax error";
  w.remove_prefix(start + 13);
  if (w.substr(0, 14) == "while parsing ") {
    const auto dash = w.find(" - ");
    if (dash != std::string_view::npos) w.remove_prefix(dash + 3);
  } else if (w.substr(0, 2) == "- ") {
    w.remove_prefix(2);
  }
  const auto quoted = w.find("; last read: '");
  if (quoted != std::string_view::npos) {
    std::string out(w.substr(0, quoted));
    // What follows the quoted token is "; expected <token kind>", which is safe to keep, but the
    // quoted token may itself contain that text, so it is dropped rather than searched.
    return out;
  }
  return std::string(w);
}

// Number tokens beyond the range of a double, which the tokenizer refuses: their ordinal among
// all number tokens and their sign. The text is rewritten so that each reads as 0.0.
struct Overflow {
  std::size_t ordinal;
  bool negative;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `tok` is one whole JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
// Only such a token may be rewritten: a run like "1e400-5" or "01e400" is malformed, and
// rewriting it would turn a rejected text into an accepted one.
bool is_json_number(std::string_view tok) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < tok.size() && tok[i] >= '0' && tok[i] <= '9') ++i;
    return i - start;
  };
  if (i < tok.size() && tok[i] == '-') ++i;
  if (i < tok.size() && tok[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < tok.size() && tok[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    if (i < tok.size() && (tok[i] == '+' || tok[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == tok.size();
}

std::vector<Overflow> rewrite_overflows(std::string& text) {
  std::vector<Overflow> found;
  std::size_t ordinal = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < text.size() && is_number_char(text[end])) ++end;
      const std::string_view tok(text.data() + i, end - i);
      double d = 0;
      const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), d);
      if (r.ec == std::errc::result_out_of_range && tok.size() >= 3 && is_json_number(tok)) {
        // Underflow reads as zero in the tokenizer itself; only a huge magnitude overflows.
        const auto e = tok.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < tok.size() && tok[e + 1] == '-';
        if (!tiny) {
          found.push_back({ordinal, c == '-'});
          text.replace(i, 3, "0.0");
          for (std::size_t k = i + 3; k < end; ++k) text[k] = ' ';
        }
      }
      ++ordinal;
      i = end;
      continue;
    }
    ++i;
  }
  return found;
}

// The tokenizer takes a NUL byte outside a string for the end of the input, so a value
// followed by a NUL and anything at all would read as complete. A NUL belongs nowhere in JSON
// text: outside strings it becomes a byte that the tokenizer rejects at the same position
// (inside strings it already rejects it as an unescaped control character).
void mask_bare_nuls(std::string& text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\0') {
      text[i] = '\x01';
    }
  }
}

class Builder {
 public:
  using json_t = nlohmann::json;

  explicit Builder(const std::vector<Overflow>* overflows) : overflows_(overflows) {}

  bool null() { return add(Value::null()); }
  bool boolean(bool b) { return add(Value::boolean(b)); }
  bool number_integer(json_t::number_integer_t i) {
    ++ordinal_;
    return add(Value::negative_integer(i));
  }
  bool number_unsigned(json_t::number_unsigned_t u) {
    ++ordinal_;
    return add(Value::unsigned_integer(u));
  }
  bool number_float(json_t::number_float_t d, const std::string& raw) {
    const std::size_t me = ordinal_++;
    if (overflows_ != nullptr) {
      while (next_overflow_ < overflows_->size() && (*overflows_)[next_overflow_].ordinal < me)
        ++next_overflow_;
      if (next_overflow_ < overflows_->size() && (*overflows_)[next_overflow_].ordinal == me) {
        const auto& o = (*overflows_)[next_overflow_];
        const double inf = std::numeric_limits<double>::infinity();
        return add(Value::floating(o.negative ? -inf : inf, o.negative ? "-1e400" : "1e400",
                                   false));
      }
    }
    const bool integer_text = raw.find_first_of(".eE") == std::string::npos;
    return add(Value::floating(d, raw, integer_text));
  }
  bool string(std::string& s) { return add(Value::string(std::move(s))); }
  bool binary(json_t::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(std::string& k) {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error_position_ = position;
    error_what_ = e.what();
    error_id_ = e.id;
    return false;
  }

  bool too_deep() const { return too_deep_; }
  bool done() const { return root_.has_value(); }
  std::size_t error_position() const { return error_position_; }
  const std::string& error_what() const { return error_what_; }
  int error_id() const { return error_id_; }
  Value take() { return std::move(*root_); }

 private:
  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& top = stack_.back();
    if (top.is_object()) {
      top.members().push_back(Member{std::move(keys_.back()), std::move(v)});
      keys_.pop_back();
    } else {
      top.items().push_back(std::move(v));
    }
    return true;
  }
  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(std::move(v));
    return true;
  }
  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(v));
  }

  const std::vector<Overflow>* overflows_;
  std::size_t ordinal_ = 0;
  std::size_t next_overflow_ = 0;
  std::vector<Value> stack_;
  std::vector<std::string> keys_;
  std::optional<Value> root_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
  std::string error_what_;
  int error_id_ = 0;
};

constexpr int kNumberOverflow = 406;

}  // namespace

orvanel::Result<Value> parse(std::string_view original) {
  if (original.size() >= 3 && original.substr(0, 3) == "\xEF\xBB\xBF")
    return orvanel::Error{"malformed JSON: byte order mark at the start of the text"};
  std::string masked;
  std::string_view text = original;
  if (original.find('\0') != std::string_view::npos) {
    masked.assign(original);
    mask_bare_nuls(masked);
    text = masked;
  }
  std::string rewritten;
  std::vector<Overflow> overflows;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string_view input = attempt == 0 ? text : std::string_view(rewritten);
    Builder b(attempt == 0 ? nullptr : &overflows);
    bool ok = false;
    try {
      ok = nlohmann::json::sax_parse(input.begin(), input.end(), &b, nlohmann::json::input_format_t::json,
                                     /*strict=*/true, /*ignore_comments=*/false);
    } catch (const std::exception&) {
      return orvanel::Error{"malformed JSON: unreadable text"};
    }
    if (ok && b.done()) return b.take();
    if (b.too_deep())
      return orvanel::Error{"malformed JSON: nesting deeper than " + std::to_string(kMaxDepth) +
                            " levels"};
    if (b.error_id() == kNumberOverflow && attempt == 0) {
      rewritten.assign(text);
      overflows = rewrite_overflows(rewritten);
      if (!overflows.empty()) continue;
    }
    const std::string where = position_text(input, b.error_position());
    if (b.error_id() == kNumberOverflow)
      return orvanel::Error{"malformed JSON at " + where + ": number out of range"};
    if (b.done())  // the value was complete: the fault lies in what follows it
      return orvanel::Error{"trailing characters at " + where};
    return orvanel::Error{"malformed JSON at " + where + ": " + fault_kind(b.error_what())};
  }
  return orvanel::Error{"malformed JSON: unreadable text"};
}

}  // namespace orvanel_protocol::json
