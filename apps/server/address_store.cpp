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

constexpr int kAttempts = 64;

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  void bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  int step() { return sqlite3_step(stmt_); }
  void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  std::string column_text(int index) {
    const auto* p = sqlite3_column_text(stmt_, index);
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
  const std::uint64_t n = random_u64() % 900'000'000ULL + 100'000'000ULL;
  return std::to_string(n);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Files made before rows recorded their last use get the column; their rows count as used now.
bool has_last_used(sqlite3* db) {
  Statement q(db, "SELECT 1 FROM pragma_table_info('addresses') WHERE name = 'last_used'");
  return q.ok() && q.step() == SQLITE_ROW;
}

}  // namespace

orvanel::Result<std::unique_ptr<AddressStore>> AddressStore::open(const std::optional<std::string>& data_dir) {
  std::string path = ":memory:";
  if (data_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*data_dir, ec);
    if (ec) return orvanel::make_error("create data directory", ec.message());
    path = (std::filesystem::path(*data_dir) / "addresses.sqlite3").string();
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    auto err = orvanel::make_error("open address database", db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return err;
  }
  std::unique_ptr<AddressStore> store(new AddressStore(db));
  sqlite3_busy_timeout(db, 2000);
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS addresses ("
      "  install_key TEXT PRIMARY KEY,"
      "  address TEXT NOT NULL UNIQUE,"
      "  last_used INTEGER NOT NULL DEFAULT 0"
      ") WITHOUT ROWID;";
  char* message = nullptr;
  if (sqlite3_exec(db, setup, nullptr, nullptr, &message) != SQLITE_OK) {
    auto err = orvanel::make_error("prepare address database", message ? message : "unknown error");
    sqlite3_free(message);
    return err;
  }
  if (!has_last_used(db)) {
    const std::string migrate = "BEGIN;"
                                "ALTER TABLE addresses ADD COLUMN last_used INTEGER NOT NULL DEFAULT 0;"
                                "UPDATE addresses SET last_used = " +
                                std::to_string(unix_now()) + ";COMMIT;";
    if (sqlite3_exec(db, migrate.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      auto err = orvanel::make_error("add last use to address database", message ? message : "unknown error");
      sqlite3_free(message);
      sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
      return err;
    }
  }
  return store;
}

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
    if (in_use(address)) continue;
    Statement ins(db_, "INSERT INTO addresses (install_key, address, last_used) VALUES (?1, ?2, ?3)");
    if (!ins.ok()) return db_error(db_, "store address");
    ins.bind(1, key);
    ins.bind(2, address);
    ins.bind(3, unix_now());
    const int rc = ins.step();
    if (rc == SQLITE_DONE) return address;
    if (rc != SQLITE_CONSTRAINT) return db_error(db_, "store address");
    // The address belongs to another installation already: draw again.
  }
  return orvanel::make_error("store address", "no free address found");
}

orvanel::Result<bool> AddressStore::known(std::string_view install_id) {
  Statement q(db_, "SELECT 1 FROM addresses WHERE install_key = ?1");
  if (!q.ok()) return db_error(db_, "look up installation");
  q.bind(1, install_key(install_id));
  const int rc = q.step();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return db_error(db_, "look up installation");
}

orvanel::Result<std::size_t> AddressStore::remove_unused(std::chrono::seconds unused_for) {
  Statement del(db_, "DELETE FROM addresses WHERE last_used < ?1");
  if (!del.ok()) return db_error(db_, "remove unused addresses");
  del.bind(1, unix_now() - unused_for.count());
  if (del.step() != SQLITE_DONE) return db_error(db_, "remove unused addresses");
  return static_cast<std::size_t>(sqlite3_changes(db_));
}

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
