/*
 * Maps each job kind to the page's busy heading and to the prefix of its failure messages.
 */
#include "core/job.h"

namespace mv {

std::string_view busy_title(JobKind kind) {
  switch (kind) {
    case JobKind::Installing: return "Installing";
    case JobKind::Updating: return "Updating";
    case JobKind::Verifying: return "Verifying";
    case JobKind::Uninstalling: return "Uninstalling";
    case JobKind::Playing: return "Playing";
    case JobKind::InstallingMods: return "Installing mods";
    case JobKind::ImportingTextures: return "Importing textures";
  }
  // Reached only for a value outside the listed kinds, such as a cast integer, which gets an empty
  // heading.
  return "";
}

std::string_view failure_verb(JobKind kind) {
  switch (kind) {
    case JobKind::Installing: return "Installing failed";
    case JobKind::Updating: return "Updating failed";
    case JobKind::Verifying: return "Verifying failed";
    case JobKind::Uninstalling: return "Uninstalling failed";
    // A failed Playing job names the game rather than a verb, unlike the other kinds.
    case JobKind::Playing: return "The game failed";
    case JobKind::InstallingMods: return "Installing a mod failed";
    case JobKind::ImportingTextures: return "Importing the HD texture pack failed";
  }
  // As in busy_title, an unlisted kind gets an empty prefix.
  return "";
}

}  // namespace mv
