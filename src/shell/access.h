// Which calls the page may make. The page reaches the back end and the shell
// only through named commands: the program's own commands (bare names) pass
// for the page's own origin; shell commands ("plugin:<part>|<command>") pass
// only when the access list of the window "main" names them; everything else
// is refused. The opener opens only addresses that match its patterns.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

inline constexpr std::string_view kMainWindow = "main";

// Who is calling: whether the call comes from the page of the program's own
// origin, and the label of its window.
struct Caller {
  bool local_page = false;
  std::string_view window = kMainWindow;
};

struct AccessLists {
  std::set<std::string, std::less<>> allowed;  // full names "plugin:<part>|<command>"
  std::vector<std::string> opener_urls;        // the opener's allowed address patterns
};

// The lists of the window "main", fixed when the program is built.
AccessLists main_window_access();

// Nothing when the call may run; else the refusal text
// ("Command {} not allowed by ACL").
std::optional<std::string> refuse_command(const AccessLists& lists, const Caller& caller, std::string_view name);

// Whole-text wildcard match: '*' stands for any run of characters ('/'
// included); letter case counts.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Nothing when `url` may be opened; else "Not allowed to open url {}{}", the
// second part " with {}" when the caller names a program to open it with.
// A named program is always refused: the launcher opens addresses with the
// system's default handler only.
std::optional<std::string> refuse_url(const AccessLists& lists, std::string_view url,
                                      const std::optional<std::string>& with = std::nullopt);

}  // namespace mv
