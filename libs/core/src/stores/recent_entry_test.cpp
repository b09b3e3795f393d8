/*
 * Pins the JSON form of one RecentEntry in both directions. Writing is compared as exact text, so
 * member order and the explicit null count. Reading goes through a table in which each text either
 * gives a known entry or must fail.
 */
#include "orvanel_core/recents/recent_entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace json = orvanel_protocol::json;
using orvanel_core::recents::RecentEntry;

// The default layout adds no whitespace, unlike the pretty one used for the file, which keeps the
// expected texts on one line.
std::string compact(const RecentEntry& e) {
  json::Writer w;
  e.to_json(w);
  return std::move(w).take();
}

TEST(RecentEntry, WritesAllSixMembersInFixedOrder) {
  // 5000000000 is above 4294967295, the largest 32-bit value, so a time cut to 32 bits would show.
  RecentEntry e{"123456789", "123 456 789", "pc", 5000000000ULL, std::nullopt, false};
  EXPECT_EQ(compact(e),
            R"({"id":"123456789","display":"123 456 789","hostname":"pc","last_at":5000000000,"password":null,"favorite":false})");
  e.password = "pw";
  e.favorite = true;
  EXPECT_EQ(compact(e),
            R"({"id":"123456789","display":"123 456 789","hostname":"pc","last_at":5000000000,"password":"pw","favorite":true})");
}

TEST(RecentEntry, ReadingRules) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<RecentEntry> want;  // none: unreadable
  };
  // The zero time, absent password and false favorite are what members left out of the text must
  // come back as.
  const RecentEntry base{"111222333", "111 222 333", "box", 0, std::nullopt, false};
  // Changes a copy of base, so each case states only what differs from it.
  auto with = [&](auto change) {
    RecentEntry e = base;
    change(e);
    return std::optional<RecentEntry>(e);
  };
  // Arrays fill members in writing order and may stop once the three required ones are there:
  // three and six elements read, two lack the hostname and seven have one too many. For last_at,
  // 18446744073709551615 is 2^64 - 1 and reads, while one more must fail instead of wrapping to 0.
  const std::vector<Case> cases = {
      {"three required members", R"({"id":"111222333","display":"111 222 333","hostname":"box"})", base},
      {"members in reverse order",
       R"({"favorite":true,"password":"p","last_at":7,"hostname":"box","display":"111 222 333","id":"111222333"})",
       with([](RecentEntry& e) { e.favorite = true; e.password = "p"; e.last_at = 7; })},
      {"null password", R"({"id":"111222333","display":"111 222 333","hostname":"box","password":null})", base},
      {"unknown member", R"({"id":"111222333","display":"111 222 333","hostname":"box","extra":{"a":[1]}})", base},
      {"beyond 32 bits", R"({"id":"111222333","display":"111 222 333","hostname":"box","last_at":18446744073709551615})",
       with([](RecentEntry& e) { e.last_at = 18446744073709551615ULL; })},
      {"array of three", R"(["111222333","111 222 333","box"])", base},
      {"array of six", R"(["111222333","111 222 333","box",9,"p",true])",
       with([](RecentEntry& e) { e.last_at = 9; e.password = "p"; e.favorite = true; })},
      {"no hostname", R"({"id":"111222333","display":"111 222 333"})", std::nullopt},
      {"repeated member", R"({"id":"111222333","id":"111222333","display":"111 222 333","hostname":"box"})", std::nullopt},
      {"negative time", R"({"id":"111222333","display":"111 222 333","hostname":"box","last_at":-1})", std::nullopt},
      {"fractional time", R"({"id":"111222333","display":"111 222 333","hostname":"box","last_at":1.5})", std::nullopt},
      {"time past 64 bits", R"({"id":"111222333","display":"111 222 333","hostname":"box","last_at":18446744073709551616})", std::nullopt},
      {"favorite as string", R"({"id":"111222333","display":"111 222 333","hostname":"box","favorite":"yes"})", std::nullopt},
      {"password as number", R"({"id":"111222333","display":"111 222 333","hostname":"box","password":5})", std::nullopt},
      {"id as number", R"({"id":111222333,"display":"111 222 333","hostname":"box"})", std::nullopt},
      {"array of two", R"(["111222333","111 222 333"])", std::nullopt},
      {"array of seven", R"(["111222333","111 222 333","box",9,"p",true,1])", std::nullopt},
      {"a string", R"("111222333")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = json::read_text<RecentEntry>(c.text);
    // An ASSERT, because the comparison below dereferences both sides, which is valid only when
    // reading succeeded and an entry was expected.
    ASSERT_EQ(got.ok(), c.want.has_value()) << c.what << (got.ok() ? "" : ": " + got.error());
    if (got.ok()) {
      EXPECT_EQ(*got, *c.want) << c.what;
    }
  }
}

}  // namespace
