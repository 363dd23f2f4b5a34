#include "common/archives.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace mv::testing {
namespace fs = std::filesystem;

ArchiveEntry file_entry(std::string path, std::string data, unsigned mode) {
  return ArchiveEntry{ArchiveEntry::Kind::File, std::move(path), std::move(data), mode, {}};
}
ArchiveEntry dir_entry(std::string path) { return ArchiveEntry{ArchiveEntry::Kind::Dir, std::move(path), {}, 0755, {}}; }
ArchiveEntry symlink_entry(std::string path, std::string target) {
  return ArchiveEntry{ArchiveEntry::Kind::Symlink, std::move(path), {}, 0777, std::move(target)};
}
ArchiveEntry hardlink_entry(std::string path, std::string target) {
  return ArchiveEntry{ArchiveEntry::Kind::Hardlink, std::move(path), {}, 0644, std::move(target)};
}
ArchiveEntry fifo_entry(std::string path) { return ArchiveEntry{ArchiveEntry::Kind::Fifo, std::move(path), {}, 0644, {}}; }

namespace {

void check(struct archive* a, int r, const char* what) {
  if (r < ARCHIVE_WARN) {
    throw std::runtime_error(std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
  }
}

enum class Container { TarGz, Tar, Zip, ZipStored };

void write_archive(const fs::path& out, const std::vector<ArchiveEntry>& entries, Container container) {
  struct archive* a = archive_write_new();
  if (container == Container::Zip || container == Container::ZipStored) {
    check(a, archive_write_set_format_zip(a), "zip format");
    if (container == Container::ZipStored) check(a, archive_write_set_options(a, "zip:compression=store"), "store");
  } else {
    check(a, archive_write_set_format_pax_restricted(a), "pax format");
    if (container == Container::TarGz) check(a, archive_write_add_filter_gzip(a), "gzip filter");
  }
  check(a, archive_write_open_filename(a, out.c_str()), "open");
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.path.c_str());
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Kind::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_copy_symlink(entry, e.link.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_copy_hardlink(entry, e.link.c_str());
        archive_entry_set_size(entry, 0);
        break;
      case ArchiveEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_entry_set_perm(entry, e.mode);
    check(a, archive_write_header(a, entry), "header");
    if (e.kind == ArchiveEntry::Kind::File && !e.data.empty()) {
      la_ssize_t n = archive_write_data(a, e.data.data(), e.data.size());
      if (n != static_cast<la_ssize_t>(e.data.size())) check(a, ARCHIVE_FATAL, "data");
    }
    archive_entry_free(entry);
  }
  check(a, archive_write_close(a), "close");
  archive_write_free(a);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
uint16_t le16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

}  // namespace

void write_tar_gz(const fs::path& out, const std::vector<ArchiveEntry>& entries) {
  write_archive(out, entries, Container::TarGz);
}
void write_plain_tar(const fs::path& out, const std::vector<ArchiveEntry>& entries) {
  write_archive(out, entries, Container::Tar);
}
void write_zip(const fs::path& out, const std::vector<ArchiveEntry>& entries, bool deflate) {
  write_archive(out, entries, deflate ? Container::Zip : Container::ZipStored);
}

void spoil_zip_crc(const fs::path& zip, std::string_view name) {
  std::string bytes = slurp(zip);
  // Find the central-directory header of `name` and read its CRC-32.
  const std::string central("PK\x01\x02", 4);
  std::optional<uint32_t> crc;
  for (size_t at = bytes.find(central); at != std::string::npos; at = bytes.find(central, at + 4)) {
    uint16_t name_length = le16(bytes, at + 28);
    if (std::string_view(bytes).substr(at + 46, name_length) == name) {
      crc = le32(bytes, at + 16);
      break;
    }
  }
  if (!crc || *crc == 0) throw std::runtime_error("no such zip entry, or a zero CRC");
  uint32_t bad = *crc ^ 0x5a5a5a5au;
  char from[4], to[4];
  for (int i = 0; i < 4; i++) {
    from[i] = static_cast<char>((*crc >> (8 * i)) & 0xff);
    to[i] = static_cast<char>((bad >> (8 * i)) & 0xff);
  }
  std::string_view needle(from, 4);
  for (size_t at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 4)) {
    std::memcpy(bytes.data() + at, to, 4);
  }
  std::ofstream out(zip, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void mark_zip_made_on_msdos(const fs::path& zip) {
  std::string bytes = slurp(zip);
  const std::string central("PK\x01\x02", 4);
  size_t marked = 0;
  for (size_t at = bytes.find(central); at != std::string::npos; at = bytes.find(central, at + 4)) {
    uint16_t name_length = le16(bytes, at + 28);
    bool folder = name_length > 0 && bytes[at + 46 + name_length - 1] == '/';
    bytes[at + 5] = 0;  // "version made by": high byte is the host system, 0 = MS-DOS
    uint32_t attributes = folder ? 0x10 : 0x20;
    for (int i = 0; i < 4; i++) bytes[at + 38 + i] = static_cast<char>((attributes >> (8 * i)) & 0xff);
    marked++;
  }
  if (marked == 0) throw std::runtime_error("no central directory in the zip");
  std::ofstream out(zip, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace mv::testing
