// Tests of what a folder's permissions forbid: root writes anywhere, so when
// the suite runs as root the body runs in a child that has given root up.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace mv::testing {

// Runs `body` in a forked child and gives back the text it returned. When
// the suite runs as root, `folder` and everything below it is handed to an
// ordinary user (nobody) first, and the child takes that user's identity
// before `body` runs, so permissions bind as they do for a player; the
// permission bits themselves are left as the test set them. A child that
// could not give root up, or that did not end normally, gives back a text
// that says so.
std::string run_unprivileged(const std::filesystem::path& folder, const std::function<std::string()>& body);

// The same without handing anything over: for a test that sets the owners
// of its folders itself. Under root the child becomes nobody (uid 65534).
std::string run_as_nobody(const std::function<std::string()>& body);

}  // namespace mv::testing
