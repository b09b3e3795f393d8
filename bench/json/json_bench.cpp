// Time and peak memory of reading one text as the engine reads a frame: parse, then read one
// InputEvent (members it does not know are skipped). Counters per run:
//   bytes_per_second   text read a second (Google Benchmark's figure)
//   peak_per_byte      most bytes allocated at once while reading, over the text's size
#include <benchmark/benchmark.h>

#include <string>

#include "orvanel_protocol/messages/input_event.hpp"
#include "orvanel_protocol_test/peak_allocations.hpp"

namespace alloc = orvanel_protocol::peak_allocations;

namespace {

constexpr std::size_t kMiB = 1 << 20;

std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  return s;
}

// A key press with a 1 MiB skipped member in the given shape.
std::string with_skipped(const std::string& inner) {
  return R"({"type":"key_down","code":"KeyA","key":"a","skip":)" + inner + "}";
}

std::string text_for(int kind) {
  switch (kind) {
    case 0: return R"({"type":"mouse_move","x":0.4986979,"y":0.73148149})";  // typical
    case 1: return with_skipped("[" + repeat("0,", kMiB) + "0]");
    case 2: return with_skipped("[" + repeat("[],", kMiB) + "[]]");
    case 3: return with_skipped("{" + repeat(R"("a":{},)", kMiB) + R"("a":{}})");
    case 4: return with_skipped("\"" + repeat("\\u00e9", kMiB) + "\"");
    case 5: return R"({"type":"mouse_move","x":1)" + std::string(kMiB, '0') + R"(e-10,"y":0})";
    case 6: return R"({"type":"key_down","code":"KeyA","key":")" + repeat("\\u00e9", kMiB) + R"("})";
    default: return {};
  }
}

const char* kNames[] = {"typical mouse_move", "skipped [0,0,...]", "skipped [[],[],...]",
                        "skipped {\"a\":{},...}", "skipped \"\\u00e9...\"", "read x of 1 MiB digits",
                        "read key of \\u00e9..."};

void BM_Read(benchmark::State& state) {
  const std::string text = text_for(static_cast<int>(state.range(0)));
  state.SetLabel(kNames[state.range(0)]);
  long long peak = 0;
  for (auto _ : state) {
    const long long base = alloc::start_peak();
    auto e = orvanel_protocol::messages::InputEvent::deserialize(text);
    benchmark::DoNotOptimize(e);
    peak = std::max(peak, alloc::peak_since(base));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["peak_per_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
}
BENCHMARK(BM_Read)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
