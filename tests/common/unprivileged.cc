/*
 * Runs test code in a forked child that, when the suite runs as root, has first become user and
 * group 65534 (nobody). run_unprivileged first hands a folder tree to that user. The child sends
 * the text that body returns through a pipe. The parent reads the pipe until end of file, then
 * reaps the child and turns a failed identity change or an abnormal end into a message instead of
 * the text.
 */
#include "common/unprivileged.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mv::testing {
namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

void hand_over(const fs::path& folder) {
  std::error_code ec;
  (void)::lchown(folder.c_str(), kNobody, kNobody);
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    (void)::lchown(it->path().c_str(), kNobody, kNobody);
  }
}

}  // namespace

std::string run_unprivileged(const fs::path& folder, const std::function<std::string()>& body) {
  if (::geteuid() == 0) hand_over(folder);
  return run_as_nobody(body);
}

std::string run_as_nobody(const std::function<std::string()>& body) {
  const bool root = ::geteuid() == 0;
  int out[2];
  if (::pipe(out) != 0) return "no pipe to the child";
  pid_t child = ::fork();
  if (child < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return "cannot fork";
  }
  if (child == 0) {
    ::close(out[0]);
    // setgroups and setgid must come before setuid, because once the uid is changed the child no
    // longer has the privilege to change them. Exit code 3 tells the parent that this step failed.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    std::string text = body();
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(4);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  // The parent closed its own write end first, so read returns 0 once the child exits. Reading
  // before waitpid keeps a long text from filling the pipe and blocking the child.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return "the child could not give root up";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally: status " + std::to_string(status);
  return text;
}

}  // namespace mv::testing
