#pragma once

// Replaces a state file so that readers only ever see the old bytes or the new ones: the text goes to
// a fresh file beside the target, reaches the disk, and is then renamed over the target. A write that
// fails or is cut short leaves the previous file whole. Nothing longer than the state files' reader
// accepts is written, so that the program always reads back what it wrote.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace mivon {

// What a failure to create the missing folders above the file does: end the write with its error,
// or be ignored, leaving the write to find out whether the folder is there after all.
enum class FolderFailure { ends_write, ignored };

// Lets tests stop the write part-way, as a full disk would, or fail the folders' creation.
struct AtomicWriteFaults {
  // Fail with an I/O error once this many bytes of the temporary file have been written.
  std::optional<std::size_t> fail_after_bytes;
  // Creating the folders fails with this error number, whatever is on disk.
  std::optional<int> folder_error;
};

// Creates the missing folders above `path` (octal 777 less the file-creation mask), then replaces
// `path` with `bytes` (a new file gets octal 666 less the mask). The error text is the operating
// system's description of what failed, such as "Permission denied"; callers add their own prefix.
// More than `max_state_file_bytes` fails with the text for EFBIG ("File too large") before
// anything on disk is touched.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   FolderFailure folder_failure = FolderFailure::ends_write,
                                   const AtomicWriteFaults& faults = {});

// The same, but a regular file at `path` is not dropped: it is renamed to `kept_as` (replacing an
// earlier one there) only once the new bytes are on disk, so a write that fails leaves it where
// it was. It is moved, never read or copied, whatever its size or permissions; the new file gets
// the creation mode rather than the kept one's. Anything else at `path` holds no bytes of its own
// and is replaced as usual: a link (its target stays untouched), a pipe, a socket or a device
// node. A folder there cannot be replaced, and the write fails with the system's error.
Result<void> write_file_atomically_keeping(const std::filesystem::path& path, std::string_view bytes,
                                           const std::filesystem::path& kept_as,
                                           const AtomicWriteFaults& faults = {});

}  // namespace mivon
