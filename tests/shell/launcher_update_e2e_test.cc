// The launcher's self-update, as a player meets it: a copy of the built
// program in a folder of its own, driven in its real window, finds a newer
// launcher in the loopback https feed, installs it with the sidebar's
// "Restart to update" and comes back as the newer program. The newer program
// is the same launcher built with the next version number, signed by a
// throw-away key the test makes with the minisign tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/base64.h"
#include "common/connect_proxy.h"
#include "common/http_server.h"
#include "common/temp_dir.h"
#include "common/window_session.h"
#include "shell/window_test.h"
#include "support/version.h"

namespace mv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::base64;
using testing::Driver;
using testing::HttpServer;
using testing::LoopbackCertificate;
using testing::read_text;
using testing::Reply;
using testing::TempDir;

constexpr const char* kFilesHost = "files.marrowvane.example.org";
// The sidebar update box's "Restart to update".
constexpr const char* kRestartButton = "//div[contains(@class,'launcher-update')]//button";

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// What /proc/<pid>/exe names: the program file a live process runs ("<path>
// (deleted)" once that file was replaced); empty for a process that is gone
// or a zombie.
std::string exe_of(int pid) {
  std::error_code ec;
  fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  return ec ? std::string() : exe.string();
}

// Live processes whose program file lies in `folder` (replaced or not).
std::vector<int> processes_in(const fs::path& folder) {
  std::vector<int> pids;
  const std::string prefix = folder.string() + "/";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (exe_of(std::stoi(name)).starts_with(prefix)) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Live processes running exactly `program` as it is now on disk.
// The parent of `pid`, from /proc (-1 when it is gone).
int parent_of(int pid) {
  std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  int state_and_parent = -1;
  char state = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &state_and_parent) != 2) return -1;
  return state_and_parent;
}

// The processes running `program`, leaving out children of one of them: a
// child the program forks on its way to starting another (GLib spawning a
// helper, say) shows the same executable until it execs.
std::vector<int> processes_running(const fs::path& program) {
  std::vector<int> pids;
  for (int pid : processes_in(program.parent_path())) {
    if (exe_of(pid) == program.string()) pids.push_back(pid);
  }
  std::vector<int> top;
  for (int pid : pids) {
    if (std::find(pids.begin(), pids.end(), parent_of(pid)) == pids.end()) top.push_back(pid);
  }
  return top;
}

std::vector<std::string> arguments_of(int pid) {
  std::string raw = read_text(fs::path("/proc") / std::to_string(pid) / "cmdline");
  std::vector<std::string> args;
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Ends every process still running a program of `folder`: the restarted
// launcher is nobody's child here, so nothing else would end it.
void end_processes_in(const fs::path& folder) {
  std::vector<int> pids = processes_in(folder);
  for (int pid : pids) kill(pid, SIGTERM);
  if (eventually([&] { return processes_in(folder).empty(); }, 5s)) return;
  for (int pid : processes_in(folder)) kill(pid, SIGKILL);
  eventually([&] { return processes_in(folder).empty(); }, 5s);
}

class LauncherSelfUpdate : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    if (IsSkipped()) return;
#if !defined(LAUNCHER_NEXT_PROGRAM)
    GTEST_SKIP() << "needs a test build with both programs (LAUNCHER_TEST_BUILD)";
#else
    next_version_ = LAUNCHER_NEXT_VERSION;
    run(fmt::format("minisign -G -W -p '{}' -s '{}'", (keys_ / "k.pub").string(), (keys_ / "k.key").string()));
    fs::copy_file(program, launcher_);
    old_bytes_ = read_text(launcher_);
    next_bytes_ = read_text(LAUNCHER_NEXT_PROGRAM);
    ASSERT_NE(old_bytes_, next_bytes_);

    open_session({{"MARROWVANE_TEST_UPDATER_PUBKEY", base64(read_text(keys_ / "k.pub"))}});
#endif
  }

  // A new window session whose launcher reaches the file host through the
  // proxy, with `extra` in its environment.
  void open_session(const std::map<std::string, std::string>& extra) {
    session_.reset();
    std::map<std::string, std::string> env = {
        {"MARROWVANE_TEST_CONNECT_TO", fmt::format("127.0.0.1:{}", server_.port())},
        {"MARROWVANE_TEST_CA_FILE", cert_.cert().string()},
        {"HTTPS_PROXY", proxy_.url()},
    };
    env.insert(extra.begin(), extra.end());
    session_ = std::make_unique<testing::WindowSession>(env);
    ASSERT_FALSE(session_->error()) << *session_->error();
  }

  void TearDown() override {
    // Before the X server goes, so no launcher outlives the test.
    end_processes_in(app_.path());
    session_.reset();
  }

  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
  }

  std::string sign(const std::string& bytes) {
    testing::write_text(keys_ / "payload", bytes);
    run(fmt::format("minisign -S -s '{}' -m '{}' -x '{}' -t 'marrowvane-launcher {}'", (keys_ / "k.key").string(),
                    (keys_ / "payload").string(), (keys_ / "payload.minisig").string(), next_version_));
    return read_text(keys_ / "payload.minisig");
  }

  // The feed offers `version` (the next one unless said) for this platform,
  // at the file host.
  void publish(const std::string& served, const std::string& signature, std::string version = {}) {
    if (version.empty()) version = next_version_;
    Reply file;
    file.body = served;
    server_.set("/launcher/marrowvane-launcher", std::move(file));
    json feed = {{"version", version},
                 {"notes", "A newer launcher"},
                 {"pub_date", "2026-12-14T12:00:00Z"},
                 {"platforms",
                  {{"linux-x86_64",
                    {{"url", fmt::format("https://{}/launcher/marrowvane-launcher", kFilesHost)},
                     {"signature", base64(signature)}}}}}};
    Reply document;
    document.body = feed.dump();
    document.content_type = "application/json";
    server_.set("/launcher/updater.json", std::move(document));
  }

  // Starts the copy in the window and waits for the sidebar's offer.
  void start_and_see_the_offer(std::string version = {}) {
    if (version.empty()) version = next_version_;
    Driver& driver = session_->driver();
    ASSERT_TRUE(driver.start(launcher_.string())) << driver.start_error();
    std::vector<int> running = processes_running(launcher_);
    ASSERT_EQ(running.size(), 1u);
    old_pid_ = running[0];
    ASSERT_TRUE(offers(version)) << "the sidebar never offered the update";
  }

  // The sidebar offers `version`, its button ready to press.
  bool offers(const std::string& version) {
    return session_->driver().wait_for(fmt::format(
        "const box = document.querySelector('.launcher-update');"
        "return !!box && box.textContent.includes('Launcher {}') && !!box.querySelector('button:not([disabled])');",
        version));
  }

  // Waits for the error toast of a failed update; its text, or "" and a
  // failure when none came.
  std::string failed_update_toast() {
    Driver& driver = session_->driver();
    if (!driver.wait_for("const t = document.querySelector('.toast.shown.error');"
                         "return !!t && t.textContent.startsWith('Updating the launcher failed: ')")) {
      ADD_FAILURE() << "no toast of a failed update";
      return "";
    }
    return driver.run("return document.querySelector('.toast').textContent").get<std::string>();
  }

  // After a refused update: the program still holds `bytes`, nothing lies
  // beside it, and the launcher started first still runs it.
  void expect_left_as_it_was(const std::string& bytes) {
    EXPECT_TRUE(read_text(launcher_) == bytes) << "the launcher's file was changed";
    EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
    EXPECT_EQ(processes_running(launcher_), std::vector<int>{old_pid_});
  }

  std::vector<std::string> agents_seen() {
    std::vector<std::string> agents;
    for (const auto& request : server_.requests()) agents.push_back(request.user_agent);
    return agents;
  }

  void keep_shot(const std::string& name) {
    // The window paints a moment after the page changes (and panels fade in).
    std::this_thread::sleep_for(800ms);
    std::string png = session_->driver().screenshot_png();
    if (png.starts_with("\x89PNG")) std::ofstream(output_dir / name, std::ios::binary) << png;
  }

  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app_.path())) names.push_back(e.path().filename());
    return names;
  }

  LoopbackCertificate cert_{{kFilesHost}};
  HttpServer server_{&cert_};
  // Players behind a corporate proxy update through it: every request goes
  // through this CONNECT proxy (HTTPS_PROXY).
  testing::ConnectProxy proxy_;
  TempDir keys_;
  TempDir app_;
  fs::path launcher_ = app_ / "marrowvane-launcher";
  std::string next_version_;
  std::string old_bytes_, next_bytes_;
  std::unique_ptr<testing::WindowSession> session_;
  int old_pid_ = -1;
};

TEST_F(LauncherSelfUpdate, InstallsTheSignedLauncherAndRestartsIntoIt) {
  publish(next_bytes_, sign(next_bytes_));
  ASSERT_NO_FATAL_FAILURE(start_and_see_the_offer());
  Driver& driver = session_->driver();
  const std::string old_agent = "marrowvane-launcher/" + std::string(launcher_version());
  const std::string new_agent = "marrowvane-launcher/" + next_version_;
  for (const auto& agent : agents_seen()) EXPECT_EQ(agent, old_agent);
  keep_shot("update-sidebar-available.png");

  // The Settings panel's About line says so too.
  ASSERT_TRUE(driver.click("//button[contains(@class,'settings-button')]")) << driver.input_error();
  ASSERT_TRUE(driver.wait_for("return !!document.querySelector('#section-about dd')"));
  EXPECT_EQ(driver.run("return document.querySelector('#section-about dd').textContent"),
            fmt::format("Version {} · an update is ready", launcher_version()));
  driver.run("document.querySelector('#section-about').scrollIntoView()");
  keep_shot("update-settings-available.png");
  ASSERT_TRUE(driver.click("//button[contains(@class,'settings-back')]")) << driver.input_error();

  // A slow file host, so the box is seen installing (and its picture taken).
  Reply slow;
  slow.body = next_bytes_;
  slow.before = [] { std::this_thread::sleep_for(3s); };
  server_.set("/launcher/marrowvane-launcher", std::move(slow));
  ASSERT_TRUE(driver.click(kRestartButton)) << driver.input_error();
  EXPECT_TRUE(driver.wait_for(
      "const box = document.querySelector('.launcher-update');"
      "return !!box && box.textContent.includes('Updating…') && !!box.querySelector('.progress-track')",
      10s));
  keep_shot("update-sidebar-installing.png");

  // The old process quits; a new one runs the replaced file and introduces
  // itself to the file host with the next version.
  EXPECT_TRUE(eventually([&] { return exe_of(old_pid_).empty(); }))
      << "the old launcher never quit; its page shows: "
      << driver.run("return document.querySelector('.sidebar-footer').textContent + ' | ' + "
                    "document.querySelector('.toast').textContent");
  int new_pid = -1;
  EXPECT_TRUE(eventually([&] {
    for (int pid : processes_running(launcher_)) new_pid = pid;
    return new_pid > 0 && new_pid != old_pid_;
  })) << "no process runs the new file";
  EXPECT_TRUE(eventually([&] {
    auto agents = agents_seen();
    return std::find(agents.begin(), agents.end(), new_agent) != agents.end();
  })) << "the restarted launcher never asked the file host for anything";
  for (const auto& request : server_.requests()) {
    if (request.user_agent == new_agent) {
      EXPECT_NE(request.path, "/launcher/marrowvane-launcher") << "the new launcher downloaded itself again";
    }
  }

  // The file in place is the signed one, executable, with nothing left beside it.
  EXPECT_TRUE(read_text(launcher_) == next_bytes_) << "the file in place is not the new launcher";
  struct stat st {};
  ASSERT_EQ(::stat(launcher_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
  if (new_pid > 0) {
    EXPECT_EQ(exe_of(new_pid), launcher_.string());
    EXPECT_EQ(arguments_of(new_pid), (std::vector<std::string>{launcher_.string(), "--automation"}));
  }

  // Both launchers reached the file host only through the proxy's tunnels.
  const std::vector<std::string> tunnels = proxy_.targets();
  EXPECT_FALSE(tunnels.empty());
  for (const auto& target : tunnels) EXPECT_EQ(target, fmt::format("127.0.0.1:{}", server_.port()));

  end_processes_in(app_.path());
  EXPECT_TRUE(processes_in(app_.path()).empty()) << "the restarted launcher would not end";
}

TEST_F(LauncherSelfUpdate, ABadSignatureLeavesTheOldLauncherByteForByte) {
  // The trusted key signed other bytes than the file host serves.
  std::string tampered = next_bytes_;
  tampered[tampered.size() / 2] ^= 0x20;
  publish(tampered, sign(next_bytes_));
  ASSERT_NO_FATAL_FAILURE(start_and_see_the_offer());
  Driver& driver = session_->driver();
  driver.run_async(R"JS(
    window.__progress = [];
    window.__launcher.listen("launcher-update-progress", (report) => window.__progress.push(report)).then(() => done(true));
  )JS");

  ASSERT_TRUE(driver.click(kRestartButton)) << driver.input_error();
  const std::string toast = failed_update_toast();
  EXPECT_NE(toast.find("the signature does not match the file"), std::string::npos) << toast;
  keep_shot("update-sidebar-failed.png");

  // The old file byte for byte, nothing beside it, and the old launcher still
  // running it, offering the same update again.
  expect_left_as_it_was(old_bytes_);
  EXPECT_TRUE(offers(next_version_));
  for (const auto& agent : agents_seen()) EXPECT_EQ(agent, "marrowvane-launcher/" + std::string(launcher_version()));

  // The whole file was downloaded and reported before its check refused it.
  // (Summed in the page: thousands of reports are too many to fetch one by one.)
  const json progress = driver.run(R"JS(
    const reports = window.__progress ?? [];
    return {
      first: reports[0] ?? null,
      chunks: reports.slice(1).filter((r) => r.event === "Progress").length,
      others: reports.slice(1).filter((r) => r.event !== "Progress").length,
      received: reports.slice(1).reduce((n, r) => n + (r.data?.chunkLength ?? 0), 0),
    };
  )JS");
  ASSERT_TRUE(progress.is_object() && progress.contains("first")) << progress.dump();
  EXPECT_EQ(progress["first"], json({{"event", "Started"}, {"data", {{"contentLength", tampered.size()}}}}));
  EXPECT_GT(progress["chunks"].get<int>(), 0);
  EXPECT_EQ(progress["others"], 0);
  EXPECT_EQ(progress["received"].get<uint64_t>(), tampered.size());
}


// The feed is not signed: it names a version newer than the running build
// and points at an older build the same key once signed. The downloaded
// program says its own version, and the install is refused.
TEST_F(LauncherSelfUpdate, AFeedCannotWalkTheLauncherBack) {
  // The running launcher is the newer build; the file host serves the older.
  testing::write_text(launcher_, next_bytes_);
  fs::permissions(launcher_, fs::perms(0755));
  const std::string running_bytes = read_text(launcher_);
  const std::string older_bytes = read_text(program);
  const std::string claimed = "1.9.0";
  publish(older_bytes, sign(older_bytes), claimed);
  ASSERT_NO_FATAL_FAILURE(start_and_see_the_offer(claimed));
  Driver& driver = session_->driver();

  ASSERT_TRUE(driver.click(kRestartButton)) << driver.input_error();
  EXPECT_EQ(failed_update_toast(),
            fmt::format("Updating the launcher failed: the downloaded launcher is version {}, not the offered {}",
                        launcher_version(), claimed));
  keep_shot("update-sidebar-walk-back-refused.png");

  // The running program byte for byte, nothing beside it, still running and
  // offering the same update again.
  expect_left_as_it_was(running_bytes);
  EXPECT_TRUE(offers(claimed));
}

// A build made without an update key, with a feed that offers an update:
// the start-up check shows nothing and never asks the feed; Settings' check
// says updates are off.
TEST_F(LauncherSelfUpdate, AKeylessBuildOffersNothing) {
  ASSERT_NO_FATAL_FAILURE(open_session({}));
  publish(next_bytes_, sign(next_bytes_));
  Driver& driver = session_->driver();
  ASSERT_TRUE(driver.start(launcher_.string())) << driver.start_error();
  ASSERT_TRUE(driver.wait_for("return !!document.querySelector('.settings-button')")) << "the page never showed";

  ASSERT_TRUE(driver.click("//button[contains(@class,'settings-button')]")) << driver.input_error();
  ASSERT_TRUE(driver.wait_for("return !!document.querySelector('#section-about dd')"));
  ASSERT_TRUE(driver.click("//button[normalize-space()='Check for updates']")) << driver.input_error();
  ASSERT_TRUE(driver.wait_for(
      "const t = document.querySelector('.toast.shown.error');"
      "return !!t && t.textContent.startsWith('Could not check for a launcher update')"));
  EXPECT_EQ(driver.run("return document.querySelector('.toast').textContent"),
            "Could not check for a launcher update: Updates are turned off in this build");
  EXPECT_EQ(driver.run("return document.querySelector('#section-about dd').textContent"),
            fmt::format("Version {}", launcher_version()));
  keep_shot("update-settings-keyless.png");
  ASSERT_TRUE(driver.click("//button[contains(@class,'settings-back')]")) << driver.input_error();
  EXPECT_EQ(driver.run("return document.querySelector('.launcher-update') === null"), true);
  for (const auto& request : server_.requests()) {
    EXPECT_NE(request.path, "/launcher/updater.json") << "a keyless build asked the feed";
  }
}


// A file host that sends nothing: the install fails within the low-speed
// limit (shortened by the test build's setting), and pressing the button
// again starts a new try, which installs.
TEST_F(LauncherSelfUpdate, ASlowFileHostFailsWithinTheLimitAndCanBeTriedAgain) {
  ASSERT_NO_FATAL_FAILURE(open_session({{"MARROWVANE_TEST_UPDATER_PUBKEY", base64(read_text(keys_ / "k.pub"))},
                                        {"MARROWVANE_TEST_UPDATE_LOW_SPEED", "5000:1024"}}));
  publish(next_bytes_, sign(next_bytes_));
  ASSERT_NO_FATAL_FAILURE(start_and_see_the_offer());
  Driver& driver = session_->driver();
  Reply stuck;
  stuck.body = next_bytes_;
  stuck.before = [] { std::this_thread::sleep_for(15s); };
  server_.set("/launcher/marrowvane-launcher", std::move(stuck));

  ASSERT_TRUE(driver.click(kRestartButton)) << driver.input_error();
  EXPECT_EQ(failed_update_toast(),
            "Updating the launcher failed: the download is too slow: fewer than 1 KiB arrived in 5 s");
  expect_left_as_it_was(old_bytes_);

  Reply fine;
  fine.body = next_bytes_;
  server_.set("/launcher/marrowvane-launcher", std::move(fine));
  // The error toast may lie over the button: press it from the page.
  driver.run("document.querySelector('.launcher-update button').click()");
  EXPECT_TRUE(eventually([&] { return exe_of(old_pid_).empty(); }, 60s))
      << "the second try never installed; the page shows: "
      << driver.run("return document.querySelector('.sidebar-footer').textContent + ' | ' + "
                    "document.querySelector('.toast').textContent")
      << " after " << server_.requests().size() << " requests";
  EXPECT_TRUE(eventually([&] { return read_text(launcher_) == next_bytes_; }));
  size_t downloads = 0;
  for (const auto& request : server_.requests()) downloads += request.path == "/launcher/marrowvane-launcher";
  EXPECT_EQ(downloads, 2u);
}

// Closing the window while the update downloads ends the download and
// removes its file before the launcher is gone.
TEST_F(LauncherSelfUpdate, QuittingEndsTheDownloadAndRemovesItsFile) {
  publish(next_bytes_, sign(next_bytes_));
  ASSERT_NO_FATAL_FAILURE(start_and_see_the_offer());
  Driver& driver = session_->driver();
  Reply stuck;
  stuck.body = next_bytes_;
  stuck.before = [] { std::this_thread::sleep_for(20s); };
  server_.set("/launcher/marrowvane-launcher", std::move(stuck));

  ASSERT_TRUE(driver.click(kRestartButton)) << driver.input_error();
  ASSERT_TRUE(eventually([&] { return folder_names().size() == 2; })) << "the download never made its file";
  // The session loses its window with the click, so its answer is no error.
  (void)driver.click("//button[@aria-label='Close']");
  ASSERT_TRUE(eventually([&] { return exe_of(old_pid_).empty(); }, 15s)) << "the launcher did not quit";
  EXPECT_EQ(folder_names(), std::vector<std::string>{"marrowvane-launcher"});
  EXPECT_TRUE(read_text(launcher_) == old_bytes_);
}

}  // namespace
}  // namespace mv
