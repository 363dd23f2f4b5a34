// Test archives written with libarchive's writer: gzip tar and zip builds with
// files, folders, links and special entries, plus a way to spoil a zip CRC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mv::testing {

struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo };
  Kind kind = Kind::File;
  std::string path;  // raw bytes, written as they are
  std::string data;  // file content
  unsigned mode = 0644;
  std::string link;  // target of a symbolic or hard link
};

ArchiveEntry file_entry(std::string path, std::string data, unsigned mode = 0644);
ArchiveEntry dir_entry(std::string path);
ArchiveEntry symlink_entry(std::string path, std::string target);
ArchiveEntry hardlink_entry(std::string path, std::string target);
ArchiveEntry fifo_entry(std::string path);

// A gzip-compressed tar (pax format, so long and non-ASCII names survive).
void write_tar_gz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);
// The same entries as an uncompressed tar.
void write_plain_tar(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);
// A zip; `deflate` false stores the data as it is.
void write_zip(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries, bool deflate = true);

// The same entries as a Zstandard or xz tar, and as a 7z archive.
void write_tar_zst(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);
void write_tar_xz(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);
void write_7z(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries);

// The bytes of an uncompressed GNU tar holding one old-style sparse entry
// `name` of `real_size` bytes whose only data, `data`, sits at `data_offset`.
std::string sparse_tar(const std::string& name, uint64_t real_size, uint64_t data_offset, const std::string& data);

enum class Compression { None, Gzip, Zstd, Xz };
// Writes `bytes` to `out` through the compressor.
void write_compressed(const std::filesystem::path& out, const std::string& bytes, Compression compression);

// Replaces every occurrence of `from` in the file with `to` (same length);
// how tests put bytes into names that the writer would not take.
void replace_bytes(const std::filesystem::path& file, std::string_view from, std::string_view to);

// Replaces every copy of the CRC-32 recorded for the zip entry `name` (local
// header, data descriptor, central directory) with a wrong value.
void spoil_zip_crc(const std::filesystem::path& zip, std::string_view name);

// Rewrites every central-directory header of a zip as an MS-DOS or Windows
// tool writes it: host system 0 and DOS attributes (0x10 for a folder, else
// 0x20), so no Unix mode, and no execute bit, is left to read.
void mark_zip_made_on_msdos(const std::filesystem::path& zip);

}  // namespace mv::testing
