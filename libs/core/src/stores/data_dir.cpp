/*
 * Makes an existing data directory private to the effective user, after checking that this user
 * owns it.
 */
#include "orvanel_core/stores/data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "data_file.hpp"

namespace orvanel_core::stores {

orvanel::Status claim_data_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  // One descriptor for the check and the change, so both concern the same directory.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // A directory that does not exist yet counts as success.
    if (errno == ENOENT) return {};
    return orvanel::make_error("open data directory " + dir.string(), os_error_text(errno));
  }
  struct stat st {};
  int err = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (err == 0 && st.st_uid != ::geteuid()) {
    ::close(fd);
    return orvanel::make_error("data directory " + dir.string(), "it belongs to another user");
  }
  // Changes the mode only if group or others have some access: 0755 becomes 0700, while 0500
  // stays. The error is saved before close can overwrite errno.
  if (err == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) err = errno;
  ::close(fd);
  if (err != 0) return orvanel::make_error("data directory " + dir.string(), os_error_text(err));
  return {};
}

}  // namespace orvanel_core::stores
