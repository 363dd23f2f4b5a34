#include "common/fake_app.h"

namespace mv::testing {
namespace fs = std::filesystem;

FakeApp::FakeApp(const fs::path& root) {
  folders_.config = root / "config" / kAppIdentifier;
  folders_.local_data = root / "data" / kAppIdentifier;
  folders_.profile = root / "home";
  folders_.downloads = root / "home" / "Downloads";
  folders_.documents = root / "home" / "Documents";
  folders_.roaming_data = root / "data";
  folders_.temp = root / "tmp";
  // Only home and tmp are created here; the other folders are only paths until something creates
  // them.
  for (const auto& dir : {folders_.profile, folders_.temp}) fs::create_directories(dir);
}

void FakeApp::emit(std::string_view event, std::string payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{std::string(event), std::move(payload)});
  }
  // Notifies after the lock is released, so a woken waiter can take the mutex at once.
  changed_.notify_all();
}

void FakeApp::minimize_main_window() {
  std::lock_guard lock(mutex_);
  // A minimize is counted only while the fake window exists.
  if (window_exists) minimize_count++;
}

void FakeApp::request_exit(int code) {
  {
    std::lock_guard lock(mutex_);
    exit_requests.push_back(code);
  }
  changed_.notify_all();
}

Status FakeApp::show_folder(const fs::path& dir) {
  std::lock_guard lock(mutex_);
  shown_folders.push_back(dir);
  return {};
}

std::chrono::steady_clock::time_point FakeApp::now() {
  std::chrono::steady_clock::time_point t;
  {
    std::lock_guard lock(mutex_);
    // Real time is neither counted nor signalled. Only manual reads wake `wait_for_clock_reads`.
    if (!manual_clock_) return std::chrono::steady_clock::now();
    // For example, after `set_manual_clock(t0)` and `advance_clock(5s)`, a read returns t0+5s and
    // raises the count from 0 to 1.
    clock_reads_++;
    t = clock_;
  }
  changed_.notify_all();
  return t;
}

void FakeApp::install(Launcher launcher) {
  std::lock_guard lock(shared_.mutex);
  shared_.launcher = std::move(launcher);
}

std::vector<Event> FakeApp::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Event> FakeApp::events_named(std::string_view name) {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void FakeApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

// Counts every matching event recorded since the last `clear_events`, including those from before
// the call. With two "x" events already recorded, `wait_for("x", 2)` returns true at once. It
// returns false if the timeout passes first.
bool FakeApp::wait_for(std::string_view name, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n >= count;
  });
}

void FakeApp::set_manual_clock(std::chrono::steady_clock::time_point t) {
  std::lock_guard lock(mutex_);
  manual_clock_ = true;
  clock_ = t;
}

void FakeApp::advance_clock(std::chrono::nanoseconds d) {
  std::lock_guard lock(mutex_);
  // This does not notify. Before `set_manual_clock`, it shifts only the stored time and `now()`
  // still returns real time.
  clock_ += d;
}

size_t FakeApp::clock_reads() {
  std::lock_guard lock(mutex_);
  return clock_reads_;
}

bool FakeApp::wait_for_clock_reads(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return clock_reads_ >= count; });
}

}  // namespace mv::testing
