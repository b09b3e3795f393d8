/*
 * Checks the order in which app_data_dir looks for a base directory. The table test swaps in fake
 * sources through DataDirSources, so each row decides what the environment and the password
 * database answer: an absolute XDG_DATA_HOME wins, then HOME, then the password database, and with
 * none of them there is no result. The other test uses the default sources and changes the real
 * process environment between calls.
 */
#include "webview/data_dir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace webview {
namespace {

struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  std::optional<std::string> passwd_home;
  std::optional<std::string> expected;
};

TEST(DataDir, ResolvesAsTheTableSays) {
  const Case cases[] = {
      {"absolute XDG_DATA_HOME", {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/pw", "/xdg/app.id"},
      {"relative XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", "rel/dir"}, {"HOME", "/home/u"}}, "/pw",
       "/home/u/.local/share/app.id"},
      {"empty XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/pw",
       "/home/u/.local/share/app.id"},
      {"HOME", {{"HOME", "/home/u"}}, "/pw", "/home/u/.local/share/app.id"},
      {"empty HOME falls back to the password database", {{"HOME", ""}}, "/pw", "/pw/.local/share/app.id"},
      {"unset HOME falls back to the password database", {}, "/pw", "/pw/.local/share/app.id"},
      {"no home at all", {}, std::nullopt, std::nullopt},
      {"no home, relative XDG_DATA_HOME", {{"XDG_DATA_HOME", "x"}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    DataDirSources src;
    // A name absent from the map gives nullopt, a name mapped to "" gives an empty string, so rows
    // can tell unset from empty.
    src.env = [&c](const char* n) -> std::optional<std::string> {
      auto it = c.env.find(n);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    src.passwd_home = [&c] { return c.passwd_home; };
    auto got = app_data_dir("app.id", src);
    if (c.expected) {
      // Guards the dereference below; a failure here ends the whole test, later rows included.
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->string(), *c.expected) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

TEST(DataDir, ReadsTheEnvironmentAfreshAtEveryCall) {
  setenv("XDG_DATA_HOME", "/first", 1);
  EXPECT_EQ(app_data_dir("id")->string(), "/first/id");
  setenv("XDG_DATA_HOME", "/second", 1);
  EXPECT_EQ(app_data_dir("id")->string(), "/second/id");
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace webview
