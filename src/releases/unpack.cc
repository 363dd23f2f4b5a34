#include "releases/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "releases/file_rules.h"
#include "support/sha256.h"
#include "support/text.h"

namespace mv {
namespace fs = std::filesystem;

namespace {

constexpr size_t kReadBlock = 128 * 1024;

// An open libarchive reader, freed with the object.
class Reader {
 public:
  Reader() : a_(archive_read_new()) {}
  ~Reader() { archive_read_free(a_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  struct archive* get() { return a_; }
  Error error() {
    const char* text = archive_error_string(a_);
    return Error(text && *text ? text : "the archive cannot be read");
  }

 private:
  struct archive* a_;
};

// The entry's path as the archive stores it: the raw bytes when the reader
// has them, else its UTF-8 form.
Result<std::string> entry_name(struct archive_entry* entry) {
  if (const char* raw = archive_entry_pathname(entry)) return std::string(raw);
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return std::string(utf8);
  return fail("an entry without a name");
}

bool is_drive(std::string_view part) {
  return part.size() >= 2 && ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')) &&
         part[1] == ':';
}

// Writes one file while hashing it. The file is created afresh with
// O_NOFOLLOW, so nothing that stood at `dest` is ever written through.
class HashedWriter {
 public:
  ~HashedWriter() {
    if (fd_ >= 0) ::close(fd_);
  }

  Status open(const fs::path& dest, bool executable) {
    dest_ = dest;
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return fail(Error(ec.message()));
    // A second entry with the same path replaces the first one's file.
    if (::unlink(dest.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return fail_errno(errno);
    fd_ = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
    if (fd_ < 0) return fail(Error::from_errno(errno).wrap(fmt::format("cannot write {}", path_text(dest))));
    return {};
  }

  Status write(const void* data, size_t size) {
    hash_.update(data, size);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = ::write(fd_, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail_errno(errno);
      }
      p += n;
      size -= static_cast<size_t>(n);
      written_ += static_cast<uint64_t>(n);
    }
    return {};
  }

  // Fills a sparse entry's hole up to `offset` with zeros.
  Status fill_to(uint64_t offset) {
    static const char zeros[64 * 1024] = {};
    while (written_ < offset) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof zeros, offset - written_));
      if (auto w = write(zeros, n); !w) return w;
    }
    return {};
  }

  uint64_t written() const { return written_; }

  Result<std::string> finish() {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail_errno(errno);
    return hash_.hex_digest();
  }

 private:
  fs::path dest_;
  int fd_ = -1;
  uint64_t written_ = 0;
  Sha256 hash_;
};

enum class Kind { Tar, Zip };

// Copies the current entry's data to `dest`, hashing it on the way.
Result<std::string> write_entry(Reader& reader, struct archive_entry* entry, const fs::path& dest, Kind kind) {
  bool executable = (archive_entry_perm(entry) & 0111) != 0;
  HashedWriter out;
  if (auto opened = out.open(dest, executable); !opened) return fail(opened.error());
  bool declared = archive_entry_size_is_set(entry) != 0;
  uint64_t size = declared ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
  while (true) {
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(reader.get(), &block, &length, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(reader.error());
    if (offset < 0 || static_cast<uint64_t>(offset) < out.written()) {
      return fail("the archive's data for {} is out of order", path_text(dest));
    }
    if (auto filled = out.fill_to(static_cast<uint64_t>(offset)); !filled) return fail(filled.error());
    if (declared && out.written() + length > size) {
      return fail("{} holds more data than the archive declares", path_text(dest));
    }
    if (length > 0) {
      if (auto w = out.write(block, length); !w) return fail(w.error());
    }
    if (r == ARCHIVE_WARN) {
      // libarchive reports a zip CRC mismatch only as a warning, with the
      // last block; every warning during data is a failure here.
      const char* text = archive_error_string(reader.get());
      if (kind == Kind::Zip && text && std::strstr(text, "CRC")) return fail("Invalid checksum");
      return fail(reader.error());
    }
  }
  if (declared && out.written() < size) {
    if (auto filled = out.fill_to(size); !filled) return fail(filled.error());
  }
  return out.finish();
}

Status make_folder(const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(Error(ec.message()));
  return {};
}

// Dispatches one entry on its type. `folder` is the zip's own folder test.
Status unpack_entry(Reader& reader, struct archive_entry* entry, const fs::path& dest, FileMap& files,
                    const std::string& rel, Kind kind, bool folder) {
  // libarchive reports a hard link as a file entry (or type 0) with a link
  // name: test for it before the type, and write nothing.
  if (archive_entry_hardlink(entry) != nullptr) return {};
  mode_t type = archive_entry_filetype(entry);
  if (folder || type == AE_IFDIR) return make_folder(dest);
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (!target) target = archive_entry_symlink_utf8(entry);
    if (!target || !*target) return fail("a symbolic link without a target");
    return fail(symlink_refused(dest));
  }
  if (type == AE_IFREG || (kind == Kind::Zip && type == 0)) {
    auto hash = write_entry(reader, entry, dest, kind);
    if (!hash) return fail(hash.error());
    files.insert_or_assign(rel, std::move(*hash));
  }
  // Devices, FIFOs, sockets: nothing is written.
  return {};
}

struct OpenArchive {
  int fd = -1;
  uint64_t length = 0;
  ~OpenArchive() {
    if (fd >= 0) ::close(fd);
  }
};

Status open_archive(const fs::path& archive, OpenArchive& out) {
  out.fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (out.fd < 0) return fail_errno(errno);
  struct stat st;
  if (::fstat(out.fd, &st) != 0) return fail_errno(errno);
  out.length = static_cast<uint64_t>(st.st_size);
  return {};
}

Status open_zip(Reader& reader, const fs::path& archive) {
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_filename(reader.get(), archive.c_str(), kReadBlock) != ARCHIVE_OK) {
    return fail(reader.error());
  }
  return {};
}

// Zip entries come without a count; one pass over the headers gives it, so
// progress can be told as entries done out of all.
Result<size_t> count_zip_entries(const fs::path& archive) {
  Reader reader;
  if (auto opened = open_zip(reader, archive); !opened) return fail(opened.error());
  size_t count = 0;
  struct archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(reader.error());
    count++;
  }
  return count;
}

// A zip of no entries is only its end record, which libarchive does not
// recognise as a zip.
bool is_empty_zip(int fd, uint64_t length) {
  if (length < 22 || length > 22 + 65535) return false;
  unsigned char head[22];
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  bool end_record = head[0] == 'P' && head[1] == 'K' && head[2] == 5 && head[3] == 6;
  bool no_entries = head[8] == 0 && head[9] == 0 && head[10] == 0 && head[11] == 0;
  return end_record && no_entries;
}

}  // namespace

Result<std::optional<std::string>> archive_entry_path(std::string_view path) {
  auto leaves = [&] { return fail("{} leaves the archive", lossy_utf8(path)); };
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return leaves();
  std::string out;
  bool any = false;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return leaves();
    if (!any && is_drive(part)) return leaves();
    if (!is_valid_utf8(part)) return fail("a file name that is not UTF-8");
    if (any) out += '/';
    out += part;
    any = true;
  }
  if (!any) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

Error symlink_refused(const fs::path& dest) {
  return Error(fmt::format("{} is a symbolic link, which this platform's builds should not have", path_text(dest)));
}

Result<FileMap> unpack_tar_gz(const fs::path& archive, const fs::path& staging, const UnpackProgress& progress) {
  OpenArchive file;
  if (auto opened = open_archive(archive, file); !opened) return fail(opened.error());
  Reader reader;
  // The gzip filter is required, not merely allowed: with the filter only
  // supported, a plain tar would be read as well.
  archive_read_support_format_tar(reader.get());
  if (archive_read_append_filter(reader.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK) return fail(reader.error());
  if (archive_read_open_fd(reader.get(), file.fd, kReadBlock) != ARCHIVE_OK) return fail(reader.error());
  FileMap files;
  struct archive_entry* entry = nullptr;
  float length = static_cast<float>(std::max<uint64_t>(file.length, 1));
  while (true) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(reader.error());
    auto name = entry_name(entry);
    if (!name) return fail(name.error());
    auto rel = archive_entry_path(*name);
    if (!rel) return fail(rel.error());
    if (!*rel) continue;
    fs::path dest = staging / **rel;
    if (auto done = unpack_entry(reader, entry, dest, files, **rel, Kind::Tar, false); !done) return fail(done.error());
    float read = static_cast<float>(archive_filter_bytes(reader.get(), -1));
    if (auto reported = progress(read / length); !reported) return fail(reported.error());
  }
  return files;
}

Result<FileMap> unpack_zip(const fs::path& archive, const fs::path& staging, const UnpackProgress& progress) {
  {
    OpenArchive file;
    if (auto opened = open_archive(archive, file); !opened) return fail(opened.error());
    if (is_empty_zip(file.fd, file.length)) return FileMap{};
  }
  auto count = count_zip_entries(archive);
  if (!count) return fail(count.error());
  Reader reader;
  if (auto opened = open_zip(reader, archive); !opened) return fail(opened.error());
  FileMap files;
  struct archive_entry* entry = nullptr;
  size_t n = 0;
  for (size_t i = 0; i < *count; i++) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) return fail("the zip archive ends before its last entry");
    if (r < ARCHIVE_WARN) return fail(reader.error());
    auto name = entry_name(entry);
    if (!name) return fail(name.error());
    auto rel = archive_entry_path(*name);
    if (!rel) return fail(rel.error());
    n = i + 1;
    if (!*rel) continue;
    bool folder = !name->empty() && (name->back() == '/' || name->back() == '\\');
    fs::path dest = staging / **rel;
    if (auto done = unpack_entry(reader, entry, dest, files, **rel, Kind::Zip, folder); !done) {
      return fail(done.error());
    }
    if (auto reported = progress(static_cast<float>(n) / static_cast<float>(*count)); !reported) {
      return fail(reported.error());
    }
  }
  return files;
}

namespace {

// The folder to strip, or nothing.
std::optional<std::string> top_folder(const FileMap& files) {
  if (files.empty()) return std::nullopt;
  const std::string& first = files.begin()->first;
  size_t slash = first.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string prefix = first.substr(0, slash + 1);
  // An application bundle keeps its folder.
  if (prefix.ends_with(".app/")) return std::nullopt;
  for (const auto& entry : files) {
    if (!entry.first.starts_with(prefix)) return std::nullopt;
  }
  return prefix;
}

}  // namespace

Unpacked strip_top_folder(const fs::path& staging, FileMap files) {
  auto prefix = top_folder(files);
  if (!prefix) return Unpacked{staging, std::move(files)};
  Unpacked out{staging / *prefix, {}};
  for (auto& [path, hash] : files) {
    out.files.emplace_hint(out.files.end(), path.substr(prefix->size()), std::move(hash));
  }
  return out;
}

bool is_zip_name(const fs::path& archive) {
  std::string name = path_text(archive);
  return name.ends_with(".zip") || name.ends_with(".zip.part");
}

Result<Unpacked> unpack_build(const fs::path& archive, const fs::path& staging, const UnpackProgress& progress) {
  if (auto removed = remove_entry(staging); !removed) return fail(removed.error());
  if (auto made = make_folder(staging); !made) return fail(made.error());
  auto files = is_zip_name(archive) ? unpack_zip(archive, staging, progress) : unpack_tar_gz(archive, staging, progress);
  if (!files) return fail(files.error());
  return strip_top_folder(staging, std::move(*files));
}

Result<Unpacked> unpack_build(const fs::path& archive, const fs::path& staging, JobContext& context) {
  return unpack_build(archive, staging,
                      [&](float fraction) { return report_progress(context, "Unpacking", fraction); });
}

Result<Unpacked> download_and_unpack(const DownloadPlan& plan, JobContext& context) {
  if (auto downloaded = download_resumable(plan, context, "Downloading"); !downloaded) return fail(downloaded.error());
  return unpack_build(plan.part, plan.staging, context);
}

}  // namespace mv
