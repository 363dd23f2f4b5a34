#include "releases/launcher_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>

#include <nlohmann/json.hpp>

#include "support/unique_fd.h"

namespace mv {
namespace {

constexpr std::string_view kInvalidRelease = "Could not fetch a valid release JSON from the remote";

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() > scheme.size() && strncasecmp(url.data(), scheme.data(), scheme.size()) == 0 &&
         url[scheme.size()] != '/';
}

std::unexpected<Error> invalid_release(std::string why) {
  return fail(Error(std::move(why)).wrap(std::string(kInvalidRelease)));
}

// A text field of `object`, or nothing when absent, null or not a text.
std::optional<std::string> text_field(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The entry for this build: its platform's entry when the feed has one, else
// the document's own fields.
const nlohmann::json& entry_for_platform(const nlohmann::json& doc) {
  auto platforms = doc.find("platforms");
  if (platforms != doc.end() && platforms->is_object()) {
    auto entry = platforms->find(std::string(kLauncherPlatform));
    if (entry != platforms->end() && entry->is_object()) return *entry;
  }
  return doc;
}

Status write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno);
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

// Writes the body to the temporary file and feeds the signature check with
// the same bytes.
class UpdateSink : public BodySink {
 public:
  UpdateSink(int fd, MinisignCheck& check, const UpdateProgress& progress, uint64_t free_bytes,
             const std::atomic<bool>* cancel)
      : fd_(fd), check_(check), progress_(progress), free_(free_bytes), cancel_(cancel) {}

  Status head(const ResponseHead& head) override {
    if (head.content_length) {
      if (*head.content_length > kLauncherUpdateLimit)
        return fail("the update is {} bytes, more than a launcher can be", *head.content_length);
      if (*head.content_length > free_)
        return fail("the update needs {} bytes but only {} are free", *head.content_length, free_);
    }
    if (progress_.started) progress_.started(head.content_length);
    return {};
  }

  Status data(std::span<const char> bytes) override {
    received_ += bytes.size();
    if (received_ > kLauncherUpdateLimit) return fail("the update is larger than a launcher can be");
    if (auto ok = write_all(fd_, bytes); !ok) return context(std::move(ok), "cannot write the update");
    check_.update(std::string_view(bytes.data(), bytes.size()));
    if (progress_.chunk) progress_.chunk(bytes.size());
    return poll();
  }

  Status poll() override {
    if (cancel_ && cancel_->load()) return fail(Error::cancelled());
    return {};
  }

 private:
  int fd_;
  MinisignCheck& check_;
  const UpdateProgress& progress_;
  uint64_t free_;
  const std::atomic<bool>* cancel_;
  uint64_t received_ = 0;
};

Status fsync_folder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail_errno(errno);
  if (::fsync(dir.get()) != 0) return fail_errno(errno);
  return {};
}

// Removes the temporary file unless it was renamed into place.
struct TempFile {
  std::filesystem::path path;
  bool kept = false;
  ~TempFile() {
    if (!kept && !path.empty()) ::unlink(path.c_str());
  }
};

Status download_checked(const HttpClient& client, const LauncherRelease& release, MinisignCheck& check, int fd,
                        const UpdateProgress& progress, uint64_t free_bytes, const std::atomic<bool>* cancel) {
  UpdateSink sink(fd, check, progress, free_bytes, cancel);
  auto sent = client.get(release.url, std::nullopt, sink);
  if (!sent) {
    HttpError& e = sent.error();
    switch (e.kind) {
      case HttpError::Kind::Sink: return fail(std::move(e.error));
      case HttpError::Kind::Body: return fail(std::move(e.error).wrap("the download broke off"));
      default: return fail(std::move(e.error).wrap(fmt::format("cannot download {}", release.url)));
    }
  }
  if (auto ok = check.finish(); !ok) return context(std::move(ok), "the update's signature is not valid");
  return {};
}

}  // namespace

Status check_update_endpoint(std::string_view url) {
  if (!is_https(url)) return fail("The configured updater endpoint must use a secure protocol like `https`.");
  return {};
}

Result<std::optional<LauncherRelease>> read_launcher_feed(std::string_view document, const SemVer& running) {
  auto doc = nlohmann::json::parse(document, nullptr, false);
  if (doc.is_discarded()) return invalid_release("the feed is not JSON");
  if (!doc.is_object()) return invalid_release("the feed is not a JSON object");
  auto version_text = text_field(doc, "version");
  if (!version_text) return invalid_release("the feed has no version");
  std::string_view bare = *version_text;
  if (bare.starts_with('v')) bare.remove_prefix(1);
  auto version = parse_semver(bare);
  if (!version) return invalid_release(fmt::format("the feed's version {:?} is not a version", *version_text));
  // The feed is not signed: never offer the running version or an older one.
  if (compare_precedence(*version, running) != std::strong_ordering::greater) return std::nullopt;

  const nlohmann::json& entry = entry_for_platform(doc);
  auto url = text_field(entry, "url");
  if (!url) return fail("the `url` field was not set on the updater response");
  auto signature = text_field(entry, "signature");
  if (!signature) return fail("the `signature` field was not set on the updater response");
  if (!is_https(*url)) return fail("The update's download address must use a secure protocol like `https`.");
  auto signature_text = decode_base64(*signature);
  if (!signature_text) return fail("the `signature` field is not base64 text");

  LauncherRelease release;
  release.version = std::string(bare);
  release.notes = text_field(doc, "notes").value_or("");
  release.url = std::move(*url);
  release.signature = std::move(*signature_text);
  return release;
}

Result<std::optional<LauncherRelease>> check_launcher_update(const HttpClient& client, std::string_view endpoint,
                                                             const SemVer& running) {
  if (auto ok = check_update_endpoint(endpoint); !ok) return fail(std::move(ok.error()));
  auto document = fetch_text(client, endpoint);
  if (!document) return fail(std::move(document.error()).wrap(std::string(kInvalidRelease)));
  return read_launcher_feed(*document, running);
}

Result<std::filesystem::path> launcher_update_target() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return std::filesystem::path(appimage);
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the running launcher: {}", ec.message());
  return self;
}

Status install_launcher_update(const HttpClient& client, const LauncherRelease& release, const MinisignKey& key,
                               const std::filesystem::path& target, const UpdateProgress& progress,
                               const std::atomic<bool>* cancel) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  // A system-wide install cannot be replaced by the player: say so before
  // downloading anything.
  if (::access(folder.c_str(), W_OK) != 0) return fail("{} is not writable", folder.string());
  struct statvfs space {};
  if (::statvfs(folder.c_str(), &space) != 0)
    return fail(Error::from_errno(errno).wrap(fmt::format("cannot read the free space of {}", folder.string())));
  const uint64_t free_bytes = uint64_t{space.f_bavail} * space.f_frsize;
  if (free_bytes == 0) return fail("{} has no free space", folder.string());

  // Checked before any byte is written, so a signature made with another key
  // costs no download.
  auto check = MinisignCheck::start(key, release.signature);
  if (!check) return fail(std::move(check.error()).wrap("the update's signature is not valid"));

  // A private file in the same folder, so the final rename is atomic.
  // A std::string first: GCC 12 takes `"..." + std::string&&` for an overlapping copy (-Wrestrict).
  std::string pattern = (folder / (std::string(".") + target.filename().string() + ".update-XXXXXX")).string();
  TempFile temp;
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(Error::from_errno(errno).wrap(fmt::format("cannot create a file in {}", folder.string())));
  temp.path = pattern;

  if (auto ok = download_checked(client, release, *check, fd.get(), progress, free_bytes, cancel); !ok) return ok;
  if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0)
    return fail(Error::from_errno(errno).wrap("cannot finish the update's file"));
  if (auto ok = fd.close(); !ok) return context(std::move(ok), "cannot finish the update's file");
  if (::rename(temp.path.c_str(), target.c_str()) != 0)
    return fail(Error::from_errno(errno).wrap(fmt::format("cannot replace {}", target.string())));
  temp.kept = true;
  // The new file is in place; a failed folder sync only weakens durability.
  (void)fsync_folder(folder);
  return {};
}

}  // namespace mv
