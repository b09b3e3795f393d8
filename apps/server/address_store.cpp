/*
 * Keeps one row per installation in SQLite, keyed by a digest of the install id, and hands out
 * random nine-digit addresses that no other row holds. open() creates or upgrades the tables
 * before any other method can run, and later calls prepare their statements afresh and report
 * SQLite failures as errors carrying its message. The last_used times written by address_for() and
 * record_session() are what remove_unused() later judges rows by. The connection is opened without
 * SQLite's own mutex, so calls on one store must not overlap.
 */
#include "address_store.hpp"

#include "random.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace orvanel_server {
namespace {

// Bounds the draws in address_for() and unstored_address(), so a crowded range ends in an error
// and not an endless loop. With a tenth of the range taken, a draw fails one time in ten, and 64
// failures in a row are practically impossible.
constexpr int kAttempts = 64;

// Owns one prepared statement for a scope and finalizes it on every return path. Parameters are
// numbered from 1, result columns from 0.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  void bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may bind a temporary such as
    // the result of install_key().
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(stmt_); }
  void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  std::string column_text(int index) {
    const auto* p = sqlite3_column_text(stmt_, index);
    // The length is asked for after the text, so it fits the text form SQLite has just produced. A
    // NULL column becomes an empty string.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

orvanel::Error db_error(sqlite3* db, std::string_view step) {
  return orvanel::make_error(step, sqlite3_errmsg(db));
}

// Turns the 32-byte digest into 64 lower-case hex characters, a byte 0x3f becoming "3f". These
// strings are the stored keys, so another hash or letter case would no longer match existing rows.
std::string install_key(std::string_view install_id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(install_id.data(), install_id.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0xf]);
  }
  return out;
}

// A random nine-digit address without a leading zero. 2^64 mod 9e8 is tiny next to 2^64: the
// bias is far below anything observable.
std::string random_address() {
  // The remainder lies in 0..899,999,999, so the sum lies in 100,000,000..999,999,999. A draw of
  // 1,234,567,890 leaves 334,567,890 and gives 434567890.
  const std::uint64_t n = random_u64() % 900'000'000ULL + 100'000'000ULL;
  return std::to_string(n);
}

// Wall-clock time, because the stored values are compared with later ones after a restart, where a
// steady clock may have started over.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Files made before rows recorded their last use get the column; their rows count as used now.
bool has_column(sqlite3* db, const char* name) {
  Statement q(db, "SELECT 1 FROM pragma_table_info('addresses') WHERE name = ?1");
  q.bind(1, std::string_view(name));
  return q.ok() && q.step() == SQLITE_ROW;
}

// Runs several statements in one go, stopping at the first that fails. That can leave a BEGIN
// open, so the failure path rolls back; when no transaction is open the ROLLBACK merely fails, and
// its result is ignored.
orvanel::Result<void> exec(sqlite3* db, const std::string& sql, std::string_view step) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    auto err = orvanel::make_error(step, message ? message : "unknown error");
    sqlite3_free(message);
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return err;
  }
  return {};
}

}  // namespace

orvanel::Result<std::unique_ptr<AddressStore>> AddressStore::open(const std::optional<std::string>& data_dir) {
  std::string path = ":memory:";
  if (data_dir) {
    std::error_code ec;
    // A directory that already exists is no error here, and failures arrive in `ec` and not as an
    // exception.
    std::filesystem::create_directories(*data_dir, ec);
    if (ec) return orvanel::make_error("create data directory", ec.message());
    path = (std::filesystem::path(*data_dir) / "addresses.sqlite3").string();
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails. The message is read from it first,
    // and it still has to be closed.
    auto err = orvanel::make_error("open address database", db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return err;
  }
  // From here the store owns the handle, so the early returns below close it through the
  // destructor.
  std::unique_ptr<AddressStore> store(new AddressStore(db));
  // Waits up to two seconds for a lock held by another connection before a statement fails as
  // busy.
  sqlite3_busy_timeout(db, 2000);
  // This runs on every open and leaves existing tables as they are, which is why missing columns
  // are looked for afterwards. The primary key of `pairs` serves lookups by `a`; the extra index
  // serves those by `b`.
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS addresses ("
      "  install_key TEXT PRIMARY KEY,"
      "  address TEXT NOT NULL UNIQUE,"
      "  last_used INTEGER NOT NULL DEFAULT 0"
      ") WITHOUT ROWID;"
      "CREATE TABLE IF NOT EXISTS pairs ("
      "  a TEXT NOT NULL,"
      "  b TEXT NOT NULL,"
      "  last_used INTEGER NOT NULL,"
      "  PRIMARY KEY (a, b)"
      ") WITHOUT ROWID;"
      "CREATE INDEX IF NOT EXISTS pairs_by_b ON pairs (b);";
  char* message = nullptr;
  if (sqlite3_exec(db, setup, nullptr, nullptr, &message) != SQLITE_OK) {
    auto err = orvanel::make_error("prepare address database", message ? message : "unknown error");
    sqlite3_free(message);
    return err;
  }
  if (!has_column(db, "last_used")) {
    // Both changes go in one transaction. If the column were kept without the update, the next
    // open would find it and skip this step, leaving old rows at 0 for remove_unused() to delete.
    auto done = exec(db,
                     "BEGIN;"
                     "ALTER TABLE addresses ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0;"
                     "UPDATE addresses SET last_used = " +
                         std::to_string(unix_now()) + ";COMMIT;",
                     "add last use to address database");
    if (!done) return std::move(done).take_error();
  }
  // Rows made before sessions were recorded keep the longer life: they may well have had one.
  if (!has_column(db, "had_session")) {
    // A new database comes through here too, as the setup above creates the table without this
    // column. The default of 1 matters only for rows already there: address_for() writes 0 itself.
    auto done = exec(db, "ALTER TABLE addresses ADD COLUMN had_session INTEGER NOT NULL DEFAULT 1;",
                     "add sessions to address database");
    if (!done) return std::move(done).take_error();
  }
  return store;
}

// sqlite3_close() refuses while a statement is unfinalized; each Statement is local to a method,
// so none is left by now.
AddressStore::~AddressStore() { sqlite3_close(db_); }

orvanel::Result<bool> AddressStore::address_taken(const std::string& address) {
  Statement q(db_, "SELECT 1 FROM addresses WHERE address = ?1");
  if (!q.ok()) return db_error(db_, "look up address");
  q.bind(1, address);
  const int rc = q.step();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_error(db_, "look up address");
}

// Looks for the installation's row first and draws an address only when there is none. A failed
// lookup returns at once, so it is never mistaken for a new installation.
orvanel::Result<std::string> AddressStore::address_for(std::string_view install_id, const InUse& in_use) {
  const std::string key = install_key(install_id);
  {
    Statement q(db_, "SELECT address FROM addresses WHERE install_key = ?1");
    if (!q.ok()) return db_error(db_, "look up installation");
    q.bind(1, key);
    const int rc = q.step();
    if (rc == SQLITE_ROW) {
      std::string address = q.column_text(0);
      Statement touch(db_, "UPDATE addresses SET last_used = ?2 WHERE install_key = ?1");
      if (!touch.ok()) return db_error(db_, "record last use");
      touch.bind(1, key);
      touch.bind(2, unix_now());
      if (touch.step() != SQLITE_DONE) return db_error(db_, "record last use");
      return address;
    }
    if (rc != SQLITE_DONE) return db_error(db_, "look up installation");
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string address = random_address();
    // Addresses of clients without an install id are in no row, so only this callback can rule
    // them out. A hit uses up one attempt.
    if (in_use(address)) continue;
    Statement ins(db_,
                  "INSERT INTO addresses (install_key, address, last_used, had_session) VALUES (?1, ?2, ?3, 0)");
    if (!ins.ok()) return db_error(db_, "store address");
    ins.bind(1, key);
    ins.bind(2, address);
    ins.bind(3, unix_now());
    const int rc = ins.step();
    if (rc == SQLITE_DONE) return address;
    // The UNIQUE constraint on `address` does the check as part of the insert, so no separate
    // query is needed. Other failures would not be cured by another draw and end the loop.
    if (rc != SQLITE_CONSTRAINT) return db_error(db_, "store address");
    // The address belongs to another installation already: draw again.
  }
  return orvanel::make_error("store address", "no free address found");
}

orvanel::Result<AddressStore::Known> AddressStore::known(std::string_view install_id) {
  Statement q(db_, "SELECT had_session FROM addresses WHERE install_key = ?1");
  if (!q.ok()) return db_error(db_, "look up installation");
  q.bind(1, install_key(install_id));
  const int rc = q.step();
  // SQLite converts the integer column to text, so a stored 0 reads as "0". Unlike address_for(),
  // this lookup leaves last_used alone.
  if (rc == SQLITE_ROW) return Known{true, q.column_text(0) != "0"};
  if (rc == SQLITE_DONE) return Known{};
  return db_error(db_, "look up installation");
}

orvanel::Result<void> AddressStore::record_session(std::string_view install_a, std::string_view install_b) {
  std::string a = install_key(install_a);
  std::string b = install_key(install_b);
  // Putting the smaller key first gives two installations one row whichever of them asked: keys
  // "9c…" and "1f…" are stored as a = "1f…", b = "9c…" in either order.
  if (b < a) std::swap(a, b);
  const std::int64_t now = unix_now();
  {
    // A key without a row is simply not updated; that is no error.
    Statement mark(db_, "UPDATE addresses SET had_session = 1, last_used = ?3 WHERE install_key IN (?1, ?2)");
    if (!mark.ok()) return db_error(db_, "record session");
    mark.bind(1, a);
    mark.bind(2, b);
    mark.bind(3, now);
    if (mark.step() != SQLITE_DONE) return db_error(db_, "record session");
  }
  // A pair that meets again keeps its row and only moves its time forward, which also moves it to
  // the front in partners().
  Statement pair(db_,
                 "INSERT INTO pairs (a, b, last_used) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT (a, b) DO UPDATE SET last_used = excluded.last_used");
  if (!pair.ok()) return db_error(db_, "record pair");
  pair.bind(1, a);
  pair.bind(2, b);
  pair.bind(3, now);
  if (pair.step() != SQLITE_DONE) return db_error(db_, "record pair");
  return {};
}

orvanel::Result<std::vector<std::string>> AddressStore::partners(std::string_view install_id, std::size_t max) {
  // The CASE picks the side that is not the caller, since the caller's key may stand in either
  // column. The join leaves out partners whose address row is gone.
  Statement q(db_,
              "SELECT addresses.address FROM pairs JOIN addresses ON addresses.install_key = "
              "CASE WHEN pairs.a = ?1 THEN pairs.b ELSE pairs.a END "
              "WHERE pairs.a = ?1 OR pairs.b = ?1 ORDER BY pairs.last_used DESC LIMIT ?2");
  if (!q.ok()) return db_error(db_, "look up pairs");
  q.bind(1, install_key(install_id));
  q.bind(2, static_cast<std::int64_t>(max));
  std::vector<std::string> out;
  for (;;) {
    const int rc = q.step();
    if (rc == SQLITE_DONE) return out;
    if (rc != SQLITE_ROW) return db_error(db_, "look up pairs");
    out.push_back(q.column_text(0));
  }
}

orvanel::Result<std::size_t> AddressStore::remove_unused(std::chrono::seconds unused_for,
                                                         std::chrono::seconds unused_if_never) {
  const std::int64_t now = unix_now();
  std::size_t removed = 0;
  {
    // With now = 1,000,000 and spans of 600,000 and 100,000 seconds, the cutoffs are 400,000 and
    // 900,000. A row last used at 500,000 goes if it never had a session and stays otherwise; one
    // exactly at its cutoff stays.
    Statement del(db_, "DELETE FROM addresses WHERE last_used < ?1 OR (had_session = 0 AND last_used < ?2)");
    if (!del.ok()) return db_error(db_, "remove unused addresses");
    del.bind(1, now - unused_for.count());
    del.bind(2, now - unused_if_never.count());
    if (del.step() != SQLITE_DONE) return db_error(db_, "remove unused addresses");
    // Read before the next DELETE, which would overwrite the count; removed pairs are not part of
    // the result.
    removed = static_cast<std::size_t>(sqlite3_changes(db_));
  }
  // Runs after the addresses are deleted, so pairs that have just lost a side go in the same pass.
  Statement pairs(db_,
                  "DELETE FROM pairs WHERE last_used < ?1 "
                  "OR a NOT IN (SELECT install_key FROM addresses) OR b NOT IN (SELECT install_key FROM addresses)");
  if (!pairs.ok()) return db_error(db_, "remove unused pairs");
  pairs.bind(1, now - unused_for.count());
  if (pairs.step() != SQLITE_DONE) return db_error(db_, "remove unused pairs");
  return removed;
}

// Checks both the callback and the table, because a stored installation keeps its address while
// offline. Nothing reserves the result: the caller must make `in_use` report it before the next
// address is drawn.
orvanel::Result<std::string> AddressStore::unstored_address(const InUse& in_use) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string address = random_address();
    if (in_use(address)) continue;
    auto taken = address_taken(address);
    if (!taken) return std::move(taken).take_error();
    if (!*taken) return address;
  }
  return orvanel::make_error("pick address", "no free address found");
}

}  // namespace orvanel_server
