// The reader's memory stays linear in the text: whatever the text holds, parsing and reading
// it never has more than a few times its size allocated at once.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvanel_protocol/json/parse.hpp"
#include "orvanel_protocol/json/read.hpp"
#include "orvanel_protocol_test/peak_allocations.hpp"

namespace alloc = orvanel_protocol::peak_allocations;

namespace {

namespace json = orvanel_protocol::json;

struct Event {
  std::string type;
  static orvanel::Result<Event> from_json(const json::Value& v, const json::Path& at) {
    Event e;
    json::Fields f(v, "struct Event", at);
    f.required("type", e.type);
    return f.finish(std::move(e));
  }
};

// Peak bytes allocated while `text` is parsed and read as one Event, above what was live before.
long long peak_reading(const std::string& text) {
  const long long base = alloc::start_peak();
  {
    auto e = json::read_text<Event>(text);
    (void)e;
  }
  return alloc::peak_since(base);
}

std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

TEST(JsonMemory, PeakStaysWithinFourTimesTheText) {
  constexpr std::size_t kSize = 4 << 20;
  const std::string cases[] = {
      // Skipped members of every kind.
      R"({"type":"x","skip":[)" + repeat("0,", kSize) + "0]}",
      R"({"type":"x","skip":[)" + repeat("[],", kSize) + "[]]}",
      R"({"type":"x","skip":[)" + repeat("{},", kSize) + "{}]}",
      R"({"type":"x","skip":[)" + repeat(R"("",)", kSize) + R"(""]})",
      R"({"type":"x","skip":{)" + repeat(R"("a":0,)", kSize) + R"("a":0}})",
      // A number far too long for a double, and one long string that is read.
      R"({"type":"x","n":1)" + std::string(kSize, '0') + "e-10}",
      R"({"type":")" + repeat("\\u00e9", kSize) + R"("})",
      // Many members read by name, each a repeat of the known one.
      "[" + repeat(R"("x",)", kSize) + R"("x"])",
  };
  for (const auto& text : cases) {
    const long long peak = peak_reading(text);
    EXPECT_LE(peak, static_cast<long long>(4 * text.size() + (64 << 10)))
        << text.substr(0, 30) << "... of " << text.size() << " bytes";
  }
}

// The counter sees the array and no-throw forms too (std::stable_sort's buffer is a no-throw
// one), and each block goes back to the allocator it came from.
TEST(AllocationCounter, CountsEveryPlainFormAndFreesThroughTheSameAllocator) {
  const long long base = alloc::live_bytes();
  void* one = ::operator new(4096, std::nothrow);
  void* many = ::operator new[](4096);
  void* many_nothrow = ::operator new[](4096, std::nothrow);
  EXPECT_GE(alloc::live_bytes() - base, 3 * 4096);
  ::operator delete(one);
  ::operator delete[](many);
  ::operator delete[](many_nothrow, std::nothrow);
  EXPECT_EQ(alloc::live_bytes(), base);
}

}  // namespace
