#pragma once
// Files in the data directory: whole-file reads, and writes that replace a file atomically.
//
// A write goes to a temporary file beside the target (mode 0600), is flushed to disk, renamed
// over the target, and the directory is flushed, so a crash leaves either the old file or the
// new one, never a shortened one. Directories are created with mode 0700. Error texts name the
// step and the system's error ("write temporary file: No space left on device (os error 28)").

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvanel_protocol/result.hpp"

namespace orvanel_core::stores {

struct FileRead {
  bool exists = false;                 // the path names something
  std::optional<std::string> content;  // the bytes, when they could be read
};

// The largest data file that reads; a bigger one counts as unreadable.
inline constexpr std::size_t kMaxDataFileSize = 1 << 20;

// Reads a data file without ever blocking: it must be a regular file (a link to one is fine)
// of at most kMaxDataFileSize bytes, owned by this process's user and writable by no one else.
// Anything else there (a FIFO, a device, a directory, a bigger file, another user's file, one
// that group or others may write) exists but has no content.
FileRead read_file(const std::filesystem::path& path);

// Creates the directory and every missing parent (mode 0700); an existing one is fine when
// claim_data_dir takes it (data_dir.hpp).
orvanel::Status make_data_dir(const std::filesystem::path& dir);

// Replaces `path` with `content` as described above; the directory must exist.
orvanel::Status write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Writes `path` only when nothing is there yet (another writer's file wins); false otherwise.
orvanel::Status write_file_exclusive(const std::filesystem::path& path, std::string_view content);

// "<description> (os error N)" for an errno value, in words that read as a file problem.
std::string os_error_text(int err);

// Tests only: called after the temporary file is flushed and before it is renamed.
void set_before_rename_hook(void (*hook)());

}  // namespace orvanel_core::stores
