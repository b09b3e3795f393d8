// The main of every GoogleTest program of ours: it runs the tests as GoogleTest's own main does,
// and under CI (CI=true) a skipped test fails the program. ctest counts a program whose tests
// skipped as passed, and a CI machine has what each of them needs (root for the namespaces, the
// tools, an X server), so a skip there means a check that silently did not run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

void print_skips(const testing::UnitTest& unit) {
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& info = *suite.GetTestInfo(t);
      const testing::TestResult& result = *info.result();
      if (!result.Skipped()) continue;
      std::string_view why;
      for (int p = 0; p < result.total_part_count(); ++p) {
        if (result.GetTestPartResult(p).skipped()) why = result.GetTestPartResult(p).message();
      }
      std::fprintf(stderr, "skipped under CI, which fails the run: %s.%s (%.*s)\n", suite.name(), info.name(),
                   static_cast<int>(why.size()), why.data());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (status != 0 || !under_ci()) return status;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (unit.skipped_test_count() == 0) return 0;
  print_skips(unit);
  return 1;
}
