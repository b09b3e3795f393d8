// A test that always skips: under CI=true its program must fail (ctest expects that failure).
#include <gtest/gtest.h>

TEST(CiSkip, SkipsAlways) { GTEST_SKIP() << "stands for a check that could not run here"; }
