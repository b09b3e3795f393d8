#include "data_file.hpp"

#include "orvanel_core/stores/data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orvanel_core::stores {
namespace {

std::atomic<void (*)()> before_rename{nullptr};

orvanel::Error step_failed(std::string_view step, int err) { return orvanel::make_error(step, os_error_text(err)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; the errno of a failed close, or 0.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes a flushed temporary file beside `path`; its name, or the error.
orvanel::Result<std::string> write_temporary(const std::filesystem::path& path, std::string_view content) {
  std::string name = (path.parent_path() / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  Fd fd(::mkostemp(buf.data(), O_CLOEXEC));  // mode 0600
  if (fd.get() < 0) return step_failed("create temporary file", errno);
  name.assign(buf.data());
  int err = write_all(fd.get(), content);
  if (err != 0) {
    ::unlink(name.c_str());
    return step_failed("write temporary file", err);
  }
  if (::fsync(fd.get()) != 0 || (err = fd.close()) != 0) {
    err = err != 0 ? err : errno;
    ::unlink(name.c_str());
    return step_failed("flush temporary file", err);
  }
  return name;
}

void sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::string os_error_text(int err) {
  // The system's wording for EACCES ("Permission denied") reads as a refused session to the
  // engine's error mapping, which looks for "denied".
  if (err == EACCES) return "No permission to use the file (os error 13)";
  char buf[256];
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

FileRead read_file(const std::filesystem::path& path) {
  FileRead r;
  // O_NONBLOCK: opening a FIFO or a device must not wait for a writer or a line.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    r.exists = errno != ENOENT && errno != ENOTDIR;
    return r;
  }
  r.exists = true;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxDataFileSize)
    return r;
  // Another user's file, or one that others could have changed, is not this user's data.
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return r;
  // The file may still grow while it is read: one byte past the limit tells.
  std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      if (data.size() > kMaxDataFileSize) return r;
      data.resize(std::min(data.size() * 2, kMaxDataFileSize + 1));
    }
    const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return r;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  data.resize(got);
  r.content = std::move(data);
  return r;
}

orvanel::Status make_data_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::filesystem::path so_far;
  for (const auto& part : dir) {
    so_far /= part;
    if (::mkdir(so_far.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return step_failed("create data directory", errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return step_failed("create data directory", errno);
  if (!S_ISDIR(st.st_mode)) return step_failed("create data directory", ENOTDIR);
  return claim_data_dir(dir);
}

orvanel::Status write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  auto temp = write_temporary(path, content);
  if (!temp) return std::move(temp).take_error();
  if (auto hook = before_rename.load()) hook();
  if (::rename(temp->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp->c_str());
    return orvanel::make_error("replace " + path.filename().string(), os_error_text(err));
  }
  sync_dir(path.parent_path());
  return {};
}

orvanel::Status write_file_exclusive(const std::filesystem::path& path, std::string_view content) {
  auto temp = write_temporary(path, content);
  if (!temp) return std::move(temp).take_error();
  // link() fails when the target exists, so a file another writer put there first stays.
  const int rc = ::link(temp->c_str(), path.c_str());
  const int err = rc == 0 ? 0 : errno;
  ::unlink(temp->c_str());
  if (rc != 0) return orvanel::make_error("create " + path.filename().string(), os_error_text(err));
  sync_dir(path.parent_path());
  return {};
}

void set_before_rename_hook(void (*hook)()) { before_rename.store(hook); }

}  // namespace orvanel_core::stores
