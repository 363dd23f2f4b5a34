/*
 * Writes test archives with libarchive. The entry helpers fill ArchiveEntry with a kind, data,
 * mode and link target. write_archive turns a list of them into one container chosen by Container:
 * a pax tar with an optional gzip, zstd or xz filter, a deflated or stored zip, or a 7z.
 * sparse_tar builds a GNU sparse tar header byte by byte, and write_compressed runs bytes through
 * a filter with no archive format around them. The remaining helpers read a file whole with slurp,
 * patch bytes in place and write it back, and every libarchive failure becomes a
 * std::runtime_error through check.
 */
#include "common/archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace mv::testing {
namespace fs = std::filesystem;

// Files default to 0644. Folders get 0755, symlinks 0777, and hard links and FIFOs 0644; only File
// entries carry data.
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

// Only results below ARCHIVE_WARN, that is failures, throw; warnings pass. The message is the step
// name plus libarchive's error text, or "?" when there is none.
void check(struct archive* a, int r, const char* what) {
  if (r < ARCHIVE_WARN) {
    throw std::runtime_error(std::string(what) + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
  }
}

enum class Container { TarGz, Tar, Zip, ZipStored, TarZst, TarXz, SevenZip };

// Names are written as UTF-8 whatever the test's locale (7z converts them
// to UTF-16 through the locale).
struct Utf8Locale {
  // When C.UTF-8 cannot be created, locale is null, the thread keeps its locale and the destructor
  // does nothing. Otherwise uselocale switches only this thread, and the destructor restores the
  // previous locale.
  locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  locale_t previous = locale ? ::uselocale(locale) : LC_GLOBAL_LOCALE;
  ~Utf8Locale() {
    if (!locale) return;
    ::uselocale(previous);
    ::freelocale(locale);
  }
};

void write_archive(const fs::path& out, const std::vector<ArchiveEntry>& entries, Container container) {
  // Held for the whole write, so every pathname conversion happens under UTF-8.
  Utf8Locale utf8;
  struct archive* a = archive_write_new();
  if (container == Container::Zip || container == Container::ZipStored) {
    check(a, archive_write_set_format_zip(a), "zip format");
    if (container == Container::ZipStored) check(a, archive_write_set_options(a, "zip:compression=store"), "store");
  } else if (container == Container::SevenZip) {
    check(a, archive_write_set_format_7zip(a), "7z format");
  } else {
    // Every tar variant uses pax restricted, and plain Tar adds no filter.
    check(a, archive_write_set_format_pax_restricted(a), "pax format");
    if (container == Container::TarGz) check(a, archive_write_add_filter_gzip(a), "gzip filter");
    if (container == Container::TarZst) check(a, archive_write_add_filter_zstd(a), "zstd filter");
    if (container == Container::TarXz) check(a, archive_write_add_filter_xz(a), "xz filter");
  }
  check(a, archive_write_open_filename(a, out.c_str()), "open");
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, e.path.c_str());
    // Every entry gets the same fixed modification time rather than the current clock.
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
      // A hard link is typed as a regular file with a link target and size 0, so no data follows
      // its header.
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
    // Empty files write only a header. A short write is turned into ARCHIVE_FATAL so that check
    // throws.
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

// Reads little-endian: bytes 78 56 34 12 at `at` give 0x12345678. Each char goes through unsigned
// char, so a byte of 0x80 or more does not sign-extend.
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

void write_tar_zst(const fs::path& out, const std::vector<ArchiveEntry>& entries) {
  write_archive(out, entries, Container::TarZst);
}
void write_tar_xz(const fs::path& out, const std::vector<ArchiveEntry>& entries) {
  write_archive(out, entries, Container::TarXz);
}
void write_7z(const fs::path& out, const std::vector<ArchiveEntry>& entries) {
  write_archive(out, entries, Container::SevenZip);
}

namespace {

// A tar number field: octal with a terminating NUL when it fits, else the
// base-256 form (high bit set, big-endian).
void tar_number(char* field, size_t width, uint64_t value) {
  // For width 8 and value 0644 this gives "0000644" and a NUL. With width 12 the octal form holds
  // 11 digits, up to 8^11 - 1. A larger value prints more digits, so the field is cleared, 0x80
  // marks it, and the value's bytes fill it from the last byte backwards.
  char text[32];
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
  std::string octal = text;
  if (octal.size() <= width - 1) {
    std::memcpy(field, octal.data(), width - 1);
    field[width - 1] = '\0';
    return;
  }
  std::memset(field, 0, width);
  field[0] = static_cast<char>(0x80);
  for (size_t i = width - 1; i > 0 && value > 0; i--, value >>= 8) field[i] = static_cast<char>(value & 0xff);
}

}  // namespace

// Fields sit at the GNU header offsets. These are mode 100, uid 108, gid 116, stored size 124,
// mtime 136, checksum 148, type 156 ('S', old GNU sparse) and magic 257. Then come the first
// sparse entry's offset at 386 and length at 398, and the real size at 483. The name is cut at 100
// bytes.
std::string sparse_tar(const std::string& name, uint64_t real_size, uint64_t data_offset, const std::string& data) {
  std::string header(512, '\0');
  std::memcpy(header.data(), name.data(), std::min<size_t>(name.size(), 100));
  tar_number(&header[100], 8, 0644);
  tar_number(&header[108], 8, 0);
  tar_number(&header[116], 8, 0);
  tar_number(&header[124], 12, data.size());
  tar_number(&header[136], 12, 1700000000);
  // The checksum is the byte sum of the header taken with its own field as eight spaces. It is
  // then written as six octal digits, a NUL and a space.
  std::memset(&header[148], ' ', 8);
  header[156] = 'S';
  std::memcpy(&header[257], "ustar  ", 8);
  tar_number(&header[386], 12, data_offset);
  tar_number(&header[398], 12, data.size());
  tar_number(&header[483], 12, real_size);
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  char check[16];
  std::snprintf(check, sizeof check, "%06o", sum);
  std::memcpy(&header[148], check, 6);
  header[154] = '\0';
  header[155] = ' ';
  std::string body = data;
  // Data is padded to whole 512-byte blocks, so 5 bytes become 512, and two zero blocks end the
  // archive.
  body.resize((data.size() + 511) / 512 * 512, '\0');
  return header + body + std::string(1024, '\0');
}

// The raw format writes no header, so the output is exactly `bytes` passed through the chosen
// filter, and None leaves them as they are.
void write_compressed(const fs::path& out, const std::string& bytes, Compression compression) {
  struct archive* a = archive_write_new();
  check(a, archive_write_set_format_raw(a), "raw format");
  switch (compression) {
    case Compression::None: break;
    case Compression::Gzip: check(a, archive_write_add_filter_gzip(a), "gzip filter"); break;
    case Compression::Zstd: check(a, archive_write_add_filter_zstd(a), "zstd filter"); break;
    case Compression::Xz: check(a, archive_write_add_filter_xz(a), "xz filter"); break;
  }
  check(a, archive_write_open_filename(a, out.c_str()), "open");
  struct archive_entry* entry = archive_entry_new();
  archive_entry_copy_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
  check(a, archive_write_header(a, entry), "header");
  if (!bytes.empty() && archive_write_data(a, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
    check(a, ARCHIVE_FATAL, "data");
  }
  archive_entry_free(entry);
  check(a, archive_write_close(a), "close");
  archive_write_free(a);
}

// Lengths must match so no other byte moves. The search resumes after each replacement, so matches
// never overlap. Finding nothing throws, so a test whose pattern is absent fails instead of using
// the unchanged file.
void replace_bytes(const fs::path& file, std::string_view from, std::string_view to) {
  if (from.size() != to.size()) throw std::runtime_error("replace_bytes needs equal lengths");
  std::string bytes = slurp(file);
  size_t hits = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + from.size())) {
    std::memcpy(bytes.data() + at, to.data(), to.size());
    hits++;
  }
  if (hits == 0) throw std::runtime_error("replace_bytes found nothing to replace");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void spoil_zip_crc(const fs::path& zip, std::string_view name) {
  std::string bytes = slurp(zip);
  // Find the central-directory header of `name` and read its CRC-32.
  const std::string central("PK\x01\x02", 4);
  std::optional<uint32_t> crc;
  for (size_t at = bytes.find(central); at != std::string::npos; at = bytes.find(central, at + 4)) {
    // In a central-directory header the name length is at +28, the name at +46 and the CRC-32 at
    // +16.
    uint16_t name_length = le16(bytes, at + 28);
    if (std::string_view(bytes).substr(at + 46, name_length) == name) {
      crc = le32(bytes, at + 16);
      break;
    }
  }
  // A zero CRC is refused because its four zero bytes would also match unrelated runs of zeros.
  if (!crc || *crc == 0) throw std::runtime_error("no such zip entry, or a zero CRC");
  // XOR with a nonzero constant always changes the value. Every little-endian copy of the old CRC
  // anywhere in the file is then overwritten.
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
    // A folder is told by a name ending in '/'. The external attributes at +38 get the DOS value
    // in little-endian.
    bool folder = name_length > 0 && bytes[at + 46 + name_length - 1] == '/';
    bytes[at + 5] = 0;  // "version made by": high byte is the host system, 0 = MS-DOS
    uint32_t attributes = folder ? 0x10 : 0x20;
    for (int i = 0; i < 4; i++) bytes[at + 38 + i] = static_cast<char>((attributes >> (8 * i)) & 0xff);
    marked++;
  }
  // A file with no central header throws rather than being rewritten unchanged.
  if (marked == 0) throw std::runtime_error("no central directory in the zip");
  std::ofstream out(zip, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace mv::testing
