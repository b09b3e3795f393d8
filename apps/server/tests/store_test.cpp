// The service's address file: rows made by earlier versions stay readable, rows of
// installations unused for 180 days are removed, and those of installations that never had a
// session after 7 days.

#include "fixture.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

namespace orvanel_server_test {
namespace {

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  static constexpr char hex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

// Runs SQL on the file; the first column of the first row when there is one.
std::string sql(const std::string& path, const std::string& statement) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string first;
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(
                db, statement.c_str(),
                [](void* out, int n, char** values, char**) {
                  auto* s = static_cast<std::string*>(out);
                  if (s->empty() && n > 0 && values[0]) *s = values[0];
                  return 0;
                },
                &first, &err),
            SQLITE_OK)
      << (err ? err : "") << ": " << statement;
  sqlite3_free(err);
  sqlite3_close(db);
  return first;
}

long long days_ago(int days) {
  const auto now = std::chrono::system_clock::now() - std::chrono::hours(24) * days;
  return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

TEST_F(ServiceTest, AddressFilesOfEarlierVersionsAreKeptAndUnusedRowsExpire) {
  const std::string dir = make_temp_dir();
  const std::string file = dir + "/addresses.sqlite3";
  // A file as earlier versions wrote it: no record of last use.
  sql(file,
      "CREATE TABLE addresses (install_key TEXT PRIMARY KEY, address TEXT NOT NULL UNIQUE) WITHOUT ROWID;"
      "INSERT INTO addresses VALUES ('" + sha256_hex("install-legacy") + "', '123456789');");
  start_server({"--data-dir", dir});
  {
    Node legacy = join_exact("install-legacy");
    EXPECT_EQ(legacy.id, "123456789");
    Node fresh = join_exact("install-fresh");
    ASSERT_FALSE(fresh.id.empty());
    Node partner = join_exact("install-partner");
    ASSERT_FALSE(live_session(partner, fresh).empty());
    ASSERT_FALSE(join_exact("install-lonely").id.empty());
    ASSERT_FALSE(join_exact("install-new").id.empty());
  }
  ASSERT_EQ(server_->stop(), 0);
  // Every row records its last use.
  EXPECT_GE(std::stoll(sql(file, "SELECT MIN(last_used) FROM addresses")), days_ago(1));
  const std::string fresh_address =
      sql(file, "SELECT address FROM addresses WHERE install_key = '" + sha256_hex("install-fresh") + "'");
  ASSERT_FALSE(fresh_address.empty());

  // The file's clock turned: the earlier version's row unused for 200 days, the two that had a
  // session for 100 days, one that never had a session for 8 days and one for 6. The first and
  // the fourth go at the next start.
  auto key = [](const char* install) { return "'" + sha256_hex(install) + "'"; };
  sql(file, "UPDATE addresses SET last_used = " + std::to_string(days_ago(200)) + " WHERE address = '123456789';"
            "UPDATE addresses SET last_used = " + std::to_string(days_ago(100)) + " WHERE install_key IN (" +
                key("install-fresh") + "," + key("install-partner") + ");"
            "UPDATE pairs SET last_used = " + std::to_string(days_ago(100)) + ";"
            "UPDATE addresses SET last_used = " + std::to_string(days_ago(8)) + " WHERE install_key = " +
                key("install-lonely") + ";"
            "UPDATE addresses SET last_used = " + std::to_string(days_ago(6)) + " WHERE install_key = " +
                key("install-new") + ";");
  start_server({"--data-dir", dir});
  Node fresh = join_exact("install-fresh");
  EXPECT_EQ(fresh.id, fresh_address);
  EXPECT_NE(server_->log().find("removed 2 addresses unused for 180 days (7 days when never in a session)"),
            std::string::npos)
      << server_->log();
  ASSERT_EQ(server_->stop(), 0);
  EXPECT_EQ(sql(file, "SELECT COUNT(*) FROM addresses WHERE address = '123456789'"), "0");
  EXPECT_EQ(sql(file, "SELECT COUNT(*) FROM addresses WHERE install_key = " + key("install-lonely")), "0");
  EXPECT_EQ(sql(file, "SELECT COUNT(*) FROM addresses"), "3");
  EXPECT_EQ(sql(file, "SELECT COUNT(*) FROM pairs"), "1");

  // Pairs unused for 181 days go, and so do installations' pairs once they are gone.
  sql(file, "UPDATE pairs SET last_used = " + std::to_string(days_ago(181)) + ";");
  start_server({"--data-dir", dir});
  EXPECT_FALSE(join_exact("install-new").id.empty());
  ASSERT_EQ(server_->stop(), 0);
  EXPECT_EQ(sql(file, "SELECT COUNT(*) FROM pairs"), "0");
  EXPECT_EQ(sql(file, "SELECT COUNT(*) FROM addresses"), "3");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvanel_server_test
