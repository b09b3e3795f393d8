/*
 * Builds the error text for a client message that could not be read. A streaming JSON pass picks
 * out only the top-level tag; a tag outside the known set is named in the answer, and otherwise
 * the reader's own reason is passed on with its lists of expected names cut out. The known set is
 * built once, by serializing an empty message of each type.
 */
#include "bad_message.hpp"

#include "orvanel_protocol/messages/client_message.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace orvanel_server {
namespace {

using CM = orvanel_protocol::messages::ClientMessage;

constexpr std::size_t kTagShown = 64;

// The tag each message type writes, taken from the writer itself.
template <std::size_t... I>
std::vector<std::string> known_tags(std::index_sequence<I...>) {
  using V = decltype(CM{}.value);
  std::vector<std::string> out;
  // Relies on the writer putting "type" first and without spaces. In {"type":"abc"} the head is 9
  // characters and the closing quote is at 12, so 3 characters are taken from position 9.
  auto tag_of = [](const std::string& json) {
    constexpr std::string_view head = R"({"type":")";
    const auto end = json.find('"', head.size());
    return json.substr(head.size(), end - head.size());
  };
  (out.push_back(tag_of(CM{V(std::in_place_index<I>)}.serialize())), ...);
  return out;
}

const std::vector<std::string>& tags() {
  // Built on first use; the language makes that initialization happen once even when several
  // threads arrive together.
  static const std::vector<std::string> all =
      known_tags(std::make_index_sequence<std::variant_size_v<decltype(CM{}.value)>>{});
  return all;
}

// Finds the top-level tag: the string value of the outer object's "type" member, or the first
// element of the outer array. Stops at the first error; keeps nothing else.
class TagFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> tag;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& s) override {
    // Must run before scalar(), which clears the flags read here. Depth 1 means directly inside
    // the outer value, so {"a":{"type":"x"},"type":"y"} yields y.
    if (depth_ == 1 && (type_next_ || (in_array_ && first_))) tag = s;
    return scalar();
  }
  bool start_object(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Once a tag is found, a repeated "type" member cannot replace it.
    type_next_ = depth_ == 1 && k == "type" && !tag;
    return true;
  }
  // Stops the parse but keeps a tag already found, so a message cut off after its type can still
  // be named.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar() {
    if (depth_ == 1) {
      type_next_ = false;
      first_ = false;
    }
    return true;
  }
  bool open(bool array) {
    // Only the outermost value decides whether the first element counts as the tag. A nested value
    // uses up that position: [["x"],"y"] has no tag.
    if (depth_ == 0) in_array_ = array;
    const bool nested = depth_ == 1;
    ++depth_;
    if (nested) {
      type_next_ = false;
      first_ = false;
    }
    // Entering the 64th level ends the parse, which bounds the work spent on deeply nested input.
    return depth_ < 64;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool in_array_ = false;
  bool first_ = true;
  bool type_next_ = false;
};

// Cuts a text to at most `max` bytes without splitting a UTF-8 character.
std::string clip(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte to be cut. While it is a UTF-8 continuation byte the cut moves back:
  // bytes 61 c3 a9 with max 2 end as 61 plus the dots, which come on top of `max`.
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xc0) == 0x80) --n;
  s.resize(n);
  return s + "...";
}

// Drops a list of known names (", expected one of `a`, `b`") from a reader's description.
std::string without_lists(std::string reason) {
  constexpr std::string_view list = ", expected one of ";
  for (auto at = reason.find(list); at != std::string::npos; at = reason.find(list, at)) {
    std::size_t end = at + list.size();
    while (end < reason.size() && reason[end] == '`') {
      const auto close = reason.find('`', end + 1);
      if (close == std::string::npos) break;
      end = close + 1;
      // The separator is skipped only when another quoted name follows, so text after the list
      // survives: "x, expected one of `a`, `b`, at 3" becomes "x, at 3".
      if (reason.compare(end, 2, ", ") == 0 && end + 2 < reason.size() && reason[end + 2] == '`') end += 2;
    }
    reason.erase(at, end - at);
  }
  return reason;
}

}  // namespace

std::string bad_message_error(std::string_view text, std::string_view reason) {
  TagFinder finder;
  // The result is ignored because a failed parse may still have left a tag. The final false lets
  // text after the first value pass without an error.
  nlohmann::json::sax_parse(text.begin(), text.end(), &finder, nlohmann::json::input_format_t::json, false);
  if (finder.tag && std::find(tags().begin(), tags().end(), *finder.tag) == tags().end())
    return "bad message: unknown message type `" + clip(*finder.tag, kTagShown) + "`";
  return "bad message: " + without_lists(std::string(reason));
}

}  // namespace orvanel_server
