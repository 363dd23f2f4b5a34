// The system's file work in one place: reads and writes that survive a
// signal, whole-file reads, crash-safe writes, and what is at a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/unique_fd.h"

namespace mv {

// No limit on the size of a file read whole.
inline constexpr uint64_t kAnySize = UINT64_MAX;

// Opens a file for reading without ever waiting at the open: a FIFO, a
// device or a socket in the file's place fails at once with "it is not a
// regular file", a folder with the system's "Is a directory". `flags` adds to
// O_RDONLY | O_CLOEXEC (O_NOFOLLOW, say); `path` is found as openat finds it
// below `dir` (AT_FDCWD: as open does).
Result<UniqueFd> open_regular_at(int dir, const std::filesystem::path& path, int flags = 0);

// One read(2) of up to `into.size()` bytes, again when a signal cuts it short
// before anything came (EINTR); 0 is the end of the file. Errors carry the
// system's text alone.
Result<size_t> read_some(int fd, std::span<char> into);

// Reads `fd` to its end in pieces of up to `piece_size` bytes, handing each to
// `take` in order, so a large file is never held whole. A failure of `take`
// stops the reading and is returned as it is; errors of the reads carry the
// system's text alone.
Status read_pieces(int fd, size_t piece_size, const std::function<Status(std::string_view)>& take);

// Writes all of `bytes`, going on after a short write or a signal (EINTR).
// Errors carry the system's text alone.
Status write_all(int fd, std::string_view bytes);

// Reads a whole file; only a regular file is read (open_regular_at). Errors
// carry the system's text alone. A file larger than `limit` bytes is refused
// with "it is larger than {limit}" before any of it is read, and so is one
// that grows past the limit while it is read.
Result<std::string> read_file(const std::filesystem::path& path, uint64_t limit = kAnySize);
// The same with a relative `path` found below the open folder `dir` (as
// openat finds it), so that many files of one folder are read without
// walking the folder's own path for each.
Result<std::string> read_file_at(int dir, const std::filesystem::path& path, uint64_t limit = kAnySize);

// Reads a regular file (links followed) to its end in 64 KiB pieces, handing
// each to `take` in order, so a large file is never held whole. Errors carry
// the system's text alone.
Status read_file_pieces(const std::filesystem::path& path, const std::function<void(std::string_view)>& take);

// Replaces `path` with `bytes`: written to a temporary file in the same
// folder, flushed to disk, then renamed over the old file, so a crash leaves
// either the old or the new content, never a torn file. An existing file's
// permission bits are kept. When `path` is a symbolic link (or a chain of
// them), the file at its end is replaced and the link stays, so a file kept
// elsewhere and linked in is saved where it lives. Errors carry the system's
// text alone.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The file write_file_atomic(path) replaces: `path` itself, or the end of its
// chain of symbolic links (a relative target counts from its link's folder).
// The end need not exist yet: a dangling link gets its file.
Result<std::filesystem::path> write_target(const std::filesystem::path& path);

// Keeps what is at `path` (a link as itself) under the first free name of
// `path` + `suffix`, `path` + `suffix` + "-2", "-3", … in the same folder,
// never replacing anything there: by a hard link, so it stays at `path` too,
// or by a rename where no hard link can be made (a folder, a file system
// without them). Works on an entry that cannot be opened. Gives the name it is kept under; a failure
// reads "cannot keep {path} as {name}" around the system's text.
Result<std::filesystem::path> keep_aside(const std::filesystem::path& path, std::string_view suffix);

// What is at a path. A path that cannot be looked at (a loop of links, a name
// too long, a folder that may not be searched) counts as nothing there.
//
// Something is at `path`, a symbolic link counting as itself: a dangling link exists.
bool exists_no_follow(const std::filesystem::path& path);
// Something is at the end of `path`'s links: a dangling link is nothing.
bool exists_follow(const std::filesystem::path& path);
// `path` is a folder or a link to one.
bool is_folder(const std::filesystem::path& path);
// `path` is a folder itself, not a link to one.
bool is_real_folder(const std::filesystem::path& path);

}  // namespace mv
