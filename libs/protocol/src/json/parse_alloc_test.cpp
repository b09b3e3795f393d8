// The reader's memory stays linear in the text: whatever the text holds, parsing and reading
// it never has more than a few times its size allocated at once.
#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvanel_protocol/json/parse.hpp"
#include "orvanel_protocol/json/read.hpp"

namespace {
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void note(long long delta) {
  const long long now = g_live.fetch_add(delta, std::memory_order_relaxed) + delta;
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) note(-static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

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
  const long long base = g_live.load();
  g_peak.store(base);
  {
    auto e = json::read_text<Event>(text);
    (void)e;
  }
  return g_peak.load() - base;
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

}  // namespace
