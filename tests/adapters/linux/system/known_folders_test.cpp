/*
 * Checks how XdgKnownFolders turns environment variables into folders, with the variables supplied
 * by a lookup function built over a map. Profile follows HOME, RoamingAppData follows
 * XDG_CONFIG_HOME or else HOME/.config, and LocalAppData follows XDG_DATA_HOME or else
 * HOME/.local/share. Any empty or relative value counts as unset. A folder with neither its own
 * variable nor HOME is nullopt.
 */
#include "adapters/linux/system/known_folders.h"

#include <gtest/gtest.h>

#include <map>

namespace sonaquill {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;
using Path = std::optional<std::filesystem::path>;

// The map's std::less<> comparator lets find take the string_view name without building a string.
// The lambda owns the moved map, so the folders outlive the caller's copy.
XdgKnownFolders folders_for(Env env) {
  return XdgKnownFolders([env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(XdgKnownFolders, FollowsTheBaseDirectoryRules) {
  struct Case {
    Env env;
    Path profile, roaming, local;
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u", "/home/u/.config", "/home/u/.local/share"},
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/data"}}, "/home/u", "/cfg", "/data"},
      // Empty or relative variables count as unset.
      {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", "rel/data"}},
       "/home/u",
       "/home/u/.config",
       "/home/u/.local/share"},
      {{}, std::nullopt, std::nullopt, std::nullopt},
      {{{"HOME", ""}, {"XDG_CONFIG_HOME", "/cfg"}}, std::nullopt, "/cfg", std::nullopt},
  };
  for (const Case& c : cases) {
    XdgKnownFolders folders = folders_for(c.env);
    EXPECT_EQ(folders.known_folder(KnownFolder::Profile), c.profile);
    EXPECT_EQ(folders.known_folder(KnownFolder::RoamingAppData), c.roaming);
    EXPECT_EQ(folders.known_folder(KnownFolder::LocalAppData), c.local);
  }
}

// The default constructor reads the real process, so its current directory must match
// std::filesystem::current_path.
TEST(XdgKnownFolders, CurrentDirectoryIsTheProcessOne) {
  EXPECT_EQ(XdgKnownFolders().current_directory(), std::filesystem::current_path());
}

}  // namespace
}  // namespace sonaquill
