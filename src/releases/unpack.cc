#include "releases/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <vector>

#include "formats/install_record.h"
#include "releases/file_rules.h"
#include "support/files.h"
#include "support/sha256.h"
#include "support/text.h"
#include "support/tree.h"
#include "support/unique_fd.h"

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

// libarchive converts names through the thread's locale. Reading under a
// UTF-8 one makes names the same whatever locale the program runs in: a 7z
// name (UTF-16) or a zip name flagged UTF-8 arrives as UTF-8, raw bytes stay
// raw and are checked as UTF-8 afterwards.
class Utf8Names {
 public:
  Utf8Names() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {
    if (locale_) previous_ = ::uselocale(locale_);
  }
  ~Utf8Names() {
    if (!locale_) return;
    ::uselocale(previous_);
    ::freelocale(locale_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t locale_;
  locale_t previous_ = LC_GLOBAL_LOCALE;
};

Error with_context(Error error, const std::string& context) {
  if (context.empty()) return error;
  return std::move(error).wrap(context);
}

// The entry's path as the archive stores it: the raw bytes when the reader
// has them, else its UTF-8 form. A name the reader could convert to neither
// was not valid in the character set the archive declares for it (a zip
// name flagged UTF-8 that is not).
Result<std::string> entry_name(struct archive_entry* entry) {
  if (const char* raw = archive_entry_pathname(entry)) return std::string(raw);
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return std::string(utf8);
  return fail("a file name that is not UTF-8");
}

bool is_drive(std::string_view part) {
  return part.size() >= 2 && ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')) &&
         part[1] == ':';
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

Status make_folder(const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) return fail(Error(ec.message()));
  return {};
}

// The free space of the staging folder's file system, kept above its
// reserve; a refusal names the archive.
class SpaceGuard {
 public:
  SpaceGuard(const fs::path& archive, const fs::path& staging, const FreeSpaceProbe& probe)
      : archive_(archive), budget_(staging, probe) {}

  // Room for a file of `size` bytes before it is written.
  Status reserve(uint64_t size) {
    // Files take whole blocks; count each one generously.
    uint64_t cost = (size + 4095) / 4096 * 4096 + 4096;
    return named(budget_.take(cost, size));
  }
  // Room for data the archive did not declare beforehand.
  Status more(uint64_t bytes) { return named(budget_.take(bytes)); }

 private:
  Status named(Status taken) {
    if (taken) return taken;
    return fail(std::move(taken.error()).wrap(fmt::format("cannot unpack {}", path_text(archive_))));
  }

  const fs::path& archive_;
  SpaceBudget budget_;
};

// Writes one file, hashing it when asked. The file is created afresh with
// O_EXCL|O_NOFOLLOW after whatever stood at `dest` was unlinked, so nothing
// that stood there is ever written through.
class FileWriter {
 public:
  explicit FileWriter(bool hash) {
    if (hash) hash_.emplace();
  }

  Status open(const fs::path& dest, bool executable) {
    mode_t mode = executable ? 0755 : 0644;
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    fd_ = UniqueFd(::open(dest.c_str(), kFlags, mode));
    if (fd_.get() < 0 && errno == EEXIST) {
      // An earlier entry of the same path: it goes, the new file takes its place.
      if (::unlink(dest.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return fail_errno(errno);
      fd_ = UniqueFd(::open(dest.c_str(), kFlags, mode));
    }
    if (fd_.get() < 0) return fail(Error::from_errno(errno).wrap(fmt::format("cannot write {}", path_text(dest))));
    return {};
  }

  Status write(const void* data, size_t size) {
    if (hash_) hash_->update(data, size);
    if (auto w = write_all(fd_.get(), std::string_view(static_cast<const char*>(data), size)); !w) return w;
    written_ += size;
    return {};
  }

  uint64_t written() const { return written_; }

  // Closes the file, first giving it `mtime` when there is one; the result
  // is the hex digest (empty when not hashing).
  Result<std::string> finish(const struct timespec* mtime) {
    if (mtime) {
      struct timespec times[2] = {{0, UTIME_OMIT}, *mtime};
      ::futimens(fd_.get(), times);  // a time that cannot be set is no reason to fail
    }
    if (auto closed = fd_.close(); !closed) return fail(closed.error());
    return hash_ ? hash_->hex_digest() : std::string();
  }

 private:
  UniqueFd fd_;
  uint64_t written_ = 0;
  std::optional<Sha256> hash_;
};

Error sparse_refused(std::string_view rel) {
  return Error(fmt::format("{} is a sparse file, which the launcher does not unpack", rel));
}

// One run of the entry loop over an open reader.
class EntryLoop {
 public:
  EntryLoop(Reader& reader, const fs::path& archive, const fs::path& staging, const UnpackRules& rules)
      : reader_(reader), staging_(staging), rules_(rules), space_(archive, staging, rules.free_space) {}

  FileMap take_files() { return std::move(files_); }

  Error reader_error() { return with_context(reader_.error(), rules_.reader_context); }

  // Dispatches one entry on its type. `folder` is the zip's own folder test.
  Status unpack(struct archive_entry* entry, const std::string& rel, bool folder) {
    fs::path dest = staging_ / rel;
    if (const char* target = archive_entry_hardlink(entry)) return hard_link(entry, rel, dest, target);
    mode_t type = archive_entry_filetype(entry);
    if (folder || type == AE_IFDIR) return make_folder(dest);
    if (type == AE_IFLNK) {
      if (!rules_.refuse_links) return {};
      const char* link = archive_entry_symlink(entry);
      if (!link) link = archive_entry_symlink_utf8(entry);
      if (!link || !*link) return fail("a symbolic link without a target");
      return fail(symlink_refused(dest));
    }
    if (type == AE_IFREG || (rules_.kind == ArchiveKind::Zip && type == 0)) return write_file(entry, rel, dest);
    // Devices, FIFOs, sockets: nothing is written.
    return {};
  }

 private:
  Status make_parent(const fs::path& dest) {
    fs::path parent = dest.parent_path();
    // Entries mostly come folder by folder: skip the walk for the folder
    // made last (nothing in this loop ever removes a folder).
    if (parent.native() == last_parent_) return {};
    if (auto made = make_folder(parent); !made) return made;
    last_parent_ = parent.native();
    return {};
  }

  Status write_file(struct archive_entry* entry, const std::string& rel, const fs::path& dest) {
    if (archive_entry_sparse_count(entry) > 0) return fail(sparse_refused(rel));
    bool declared = archive_entry_size_is_set(entry) != 0;
    uint64_t size = declared ? static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) : 0;
    if (auto room = space_.reserve(size); !room) return room;
    if (auto made = make_parent(dest); !made) return made;
    FileWriter out(rules_.hash);
    if (auto opened = out.open(dest, (archive_entry_perm(entry) & 0111) != 0); !opened) return opened;
    while (true) {
      const void* block = nullptr;
      size_t length = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(reader_.get(), &block, &length, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(reader_error());
      if (offset < 0 || static_cast<uint64_t>(offset) < out.written()) {
        return fail("the archive's data for {} is out of order", path_text(dest));
      }
      // A gap is a hole: the entry is sparse after all.
      if (static_cast<uint64_t>(offset) > out.written()) return fail(sparse_refused(rel));
      if (declared && out.written() + length > size) {
        return fail("{} holds more data than the archive declares", path_text(dest));
      }
      if (length > 0) {
        if (!declared) {
          if (auto room = space_.more(length); !room) return room;
        }
        if (auto w = out.write(block, length); !w) return w;
      }
      if (r == ARCHIVE_WARN) {
        // libarchive reports a zip CRC mismatch only as a warning, with the
        // last block; every warning during data is a failure here.
        const char* text = archive_error_string(reader_.get());
        if (rules_.kind == ArchiveKind::Zip && text && std::strstr(text, "CRC")) return fail("Invalid checksum");
        return fail(reader_error());
      }
    }
    // Data that ends before the declared size leaves a hole at the end.
    if (declared && out.written() < size) return fail(sparse_refused(rel));
    struct timespec mtime = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    bool timed = rules_.keep_times && archive_entry_mtime_is_set(entry);
    auto hash = out.finish(timed ? &mtime : nullptr);
    if (!hash) return fail(hash.error());
    files_.insert_or_assign(rel, std::move(*hash));
    if (rules_.written) rules_.written(rel);
    return {};
  }

  // A hard link gets a copy of the earlier regular entry it names, when the
  // rules ask for it; any other hard link writes nothing.
  Status hard_link(struct archive_entry* entry, const std::string& rel, const fs::path& dest, const char* target) {
    if (!rules_.copy_hard_links) return {};
    // A hard link that carries its own data (pax may store it again) is a file.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) return write_file(entry, rel, dest);
    auto from = archive_entry_path(target, PathRules{EscapeAction::Skip, EscapeAction::Skip, EscapeAction::Skip, {}});
    if (!from || !*from || **from == rel) return {};
    auto earlier = files_.find(**from);
    if (earlier == files_.end()) return {};
    fs::path source = staging_ / **from;
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) return fail(Error::from_errno(errno).wrap(fmt::format("cannot read {}", path_text(source))));
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return fail_errno(errno);
    if (auto room = space_.reserve(static_cast<uint64_t>(st.st_size)); !room) return room;
    if (auto made = make_parent(dest); !made) return made;
    FileWriter out(false);
    if (auto opened = out.open(dest, (st.st_mode & 0111) != 0); !opened) return opened;
    auto copy = [&out](std::string_view piece) { return out.write(piece.data(), piece.size()); };
    if (auto copied = read_pieces(in.get(), kReadBlock, copy); !copied) return copied;
    if (auto done = out.finish(nullptr); !done) return fail(done.error());
    std::string hash = earlier->second;
    files_.insert_or_assign(rel, std::move(hash));
    if (rules_.written) rules_.written(rel);
    return {};
  }

  Reader& reader_;
  const fs::path& staging_;
  const UnpackRules& rules_;
  SpaceGuard space_;
  FileMap files_;
  std::string last_parent_;
};

// Restricts the reader to the one format and filter of `kind`. A filter is
// appended, not merely allowed: with it only supported, a plain tar would be
// read as well.
Status configure(Reader& reader, ArchiveKind kind) {
  struct archive* a = reader.get();
  auto filter = [&](int code) -> Status {
    archive_read_support_format_tar(a);
    if (archive_read_append_filter(a, code) != ARCHIVE_OK) return fail(reader.error());
    return {};
  };
  switch (kind) {
    case ArchiveKind::Zip:
      archive_read_support_format_zip_seekable(a);
      return {};
    case ArchiveKind::TarGz:
      return filter(ARCHIVE_FILTER_GZIP);
    case ArchiveKind::TarZst:
      return filter(ARCHIVE_FILTER_ZSTD);
    case ArchiveKind::TarXz:
      return filter(ARCHIVE_FILTER_XZ);
    case ArchiveKind::SevenZip:
      archive_read_support_format_7zip(a);
      return {};
  }
  return fail("an unknown archive kind");
}

// Zip entries come without a count; one pass over the headers gives it, so
// progress can be told as entries done out of all.
Result<size_t> count_zip_entries(const fs::path& archive) {
  auto fd = open_regular_at(AT_FDCWD, archive);
  if (!fd) return fail(fd.error());
  Reader reader;
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_fd(reader.get(), fd->get(), kReadBlock) != ARCHIVE_OK) return fail(reader.error());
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

Error leaves_archive(Escape, std::string_view path) {
  return Error(fmt::format("{} leaves the archive", lossy_utf8(path)));
}

}  // namespace

Result<std::optional<std::string>> archive_entry_path(std::string_view path, const PathRules& rules) {
  auto escape = [&](Escape kind) -> Result<std::optional<std::string>> {
    return fail(rules.refusal ? rules.refusal(kind, path) : leaves_archive(kind, path));
  };
  size_t start = 0;
  if (!path.empty() && is_separator(path.front())) {
    if (rules.root == EscapeAction::Refuse) return escape(Escape::Root);
    if (rules.root == EscapeAction::Skip) return std::optional<std::string>();
    while (start < path.size() && is_separator(path[start])) start++;
  }
  std::string out;
  bool any = false;
  while (start < path.size()) {
    size_t end = start;
    while (end < path.size() && !is_separator(path[end])) end++;
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    // A dropped drive leaves the rest of its part to every check a part of
    // its own gets: "C:../x" climbs as "../x" does, "C:.\x" is "x", and
    // "C:D:x" drops both drives. Roots after the drive go as empty parts.
    while (!any && is_drive(part)) {
      if (rules.drive == EscapeAction::Refuse) return escape(Escape::Drive);
      if (rules.drive == EscapeAction::Skip) return std::optional<std::string>();
      part.remove_prefix(2);
    }
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (rules.parent == EscapeAction::Refuse) return escape(Escape::Parent);
      return std::optional<std::string>();
    }
    if (!is_valid_utf8(part)) return fail("a file name that is not UTF-8");
    if (any) out += '/';
    out += part;
    any = true;
  }
  if (!any) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>> archive_entry_path(std::string_view path) {
  return archive_entry_path(path, PathRules{});
}

Error symlink_refused(const fs::path& dest) {
  return Error(fmt::format("{} is a symbolic link, which this platform's builds should not have", path_text(dest)));
}

UnpackRules build_rules(ArchiveKind kind) {
  UnpackRules rules;
  rules.kind = kind;
  return rules;
}

Result<FileMap> unpack_archive(const fs::path& archive, const fs::path& staging, const UnpackRules& rules,
                               const UnpackProgress& progress) {
  // Never waits at the open: a FIFO chosen as the archive fails at once.
  auto opened = open_regular_at(AT_FDCWD, archive);
  if (!opened) return fail(with_context(std::move(opened.error()), rules.open_context));
  UniqueFd fd = std::move(*opened);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(with_context(Error::from_errno(errno), rules.open_context));
  uint64_t length = static_cast<uint64_t>(st.st_size);
  bool zip = rules.kind == ArchiveKind::Zip;
  if (zip && is_empty_zip(fd.get(), length)) return FileMap{};
  size_t count = 0;
  if (zip && progress) {
    auto counted = count_zip_entries(archive);
    if (!counted) return fail(with_context(counted.error(), rules.directory_context));
    count = *counted;
  }

  Utf8Names names;
  Reader reader;
  if (auto configured = configure(reader, rules.kind); !configured) return fail(configured.error());
  const std::string& opening = rules.directory_context.empty() ? rules.reader_context : rules.directory_context;
  if (archive_read_open_fd(reader.get(), fd.get(), kReadBlock) != ARCHIVE_OK) {
    return fail(with_context(reader.error(), opening));
  }
  EntryLoop loop(reader, archive, staging, rules);
  struct archive_entry* entry = nullptr;
  float whole = static_cast<float>(std::max<uint64_t>(length, 1));
  size_t n = 0;
  while (true) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(with_context(reader.error(), n == 0 ? opening : rules.reader_context));
    n++;
    auto name = entry_name(entry);
    if (!name) return fail(name.error());
    auto rel = archive_entry_path(*name, rules.paths);
    if (!rel) return fail(rel.error());
    if (!*rel) continue;
    bool folder = zip && !name->empty() && is_separator(name->back());
    if (rules.place) {
      if (folder || archive_entry_filetype(entry) == AE_IFDIR) continue;
      *rel = rules.place(**rel);
      if (!*rel) continue;
    }
    if (auto done = loop.unpack(entry, **rel, folder); !done) return fail(done.error());
    if (!progress) continue;
    float fraction = zip ? static_cast<float>(n) / static_cast<float>(std::max<size_t>(count, 1))
                         : static_cast<float>(archive_filter_bytes(reader.get(), -1)) / whole;
    if (auto reported = progress(fraction); !reported) return fail(reported.error());
  }
  if (zip && progress && n < count) return fail("the zip archive ends before its last entry");
  return loop.take_files();
}

Result<FileMap> unpack_tar_gz(const fs::path& archive, const fs::path& staging, const UnpackProgress& progress,
                              const FreeSpaceProbe& probe) {
  UnpackRules rules = build_rules(ArchiveKind::TarGz);
  rules.free_space = probe;
  return unpack_archive(archive, staging, rules, progress);
}

Result<FileMap> unpack_zip(const fs::path& archive, const fs::path& staging, const UnpackProgress& progress,
                           const FreeSpaceProbe& probe) {
  UnpackRules rules = build_rules(ArchiveKind::Zip);
  rules.free_space = probe;
  return unpack_archive(archive, staging, rules, progress);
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

// Whether a name at the build's root is the launcher's own folder of the
// install folder. Compared without regard to ASCII case: on a file system
// that folds case (FAT, exFAT, a casefolded ext4) every spelling is that
// folder, and no other letter folds to one of its letters.
bool is_launcher_folder(std::string_view name) { return ascii_lower(name) == kLauncherFolder; }

Error reaches_launcher_folder(const fs::path& archive, const fs::path& staging, const fs::path& entry) {
  return Error(fmt::format("cannot unpack {}: the entry {} would replace the launcher's own files in {}",
                           path_text(archive), path_text(entry.lexically_relative(staging)), kLauncherFolder));
}

// Refuses a build that brings anything into the launcher's own folder, the
// install record and the settings lock: a file of that name or below it, or
// a folder entry alone (it places no file, but it is an entry of that folder
// all the same). Looked at where the build's root lands in staging, so
// whatever the archive called the path, it is the name the install would
// use.
Status refuse_launcher_folder(const fs::path& archive, const fs::path& staging, const Unpacked& unpacked) {
  for (const auto& entry : unpacked.files) {
    const std::string& rel = entry.first;
    if (is_launcher_folder(std::string_view(rel).substr(0, rel.find('/')))) {
      return fail(reaches_launcher_folder(archive, staging, unpacked.root / rel));
    }
  }
  UniqueFd root(open_subfolder(AT_FDCWD, unpacked.root.string()));
  if (root.get() < 0) return fail_errno(errno);
  auto items = list_folder(root.get());
  if (!items) return fail(items.error());
  for (const FolderItem& item : *items) {
    if (is_launcher_folder(item.name)) return fail(reaches_launcher_folder(archive, staging, unpacked.root / item.name));
  }
  return {};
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

Result<Unpacked> unpack_build(const fs::path& archive, const fs::path& staging, const UnpackProgress& progress,
                              const FreeSpaceProbe& probe) {
  if (auto removed = remove_entry(staging); !removed) return fail(removed.error());
  if (auto made = make_folder(staging); !made) return fail(made.error());
  auto files = is_zip_name(archive) ? unpack_zip(archive, staging, progress, probe)
                                    : unpack_tar_gz(archive, staging, progress, probe);
  if (!files) return fail(files.error());
  Unpacked unpacked = strip_top_folder(staging, std::move(*files));
  if (auto refused = refuse_launcher_folder(archive, staging, unpacked); !refused) return fail(refused.error());
  return unpacked;
}

Result<Unpacked> unpack_build(const fs::path& archive, const fs::path& staging, JobContext& context) {
  return unpack_build(
      archive, staging, [&](float fraction) { return report_progress(context, "Unpacking", fraction); },
      space_probe(context.app));
}

Result<Unpacked> download_and_unpack(const DownloadPlan& plan, JobContext& context) {
  if (auto downloaded = download_resumable(plan, context, "Downloading"); !downloaded) return fail(downloaded.error());
  return unpack_build(plan.part, plan.staging, context);
}

}  // namespace mv
