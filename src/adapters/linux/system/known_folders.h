#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/known_folders.h"

namespace sonaquill {

// The Linux stand-in for the Windows known folders, after the XDG base-directory rules:
// Profile is $HOME; RoamingAppData is $XDG_CONFIG_HOME, else $HOME/.config; LocalAppData is
// $XDG_DATA_HOME, else $HOME/.local/share. A variable that is unset, empty or not an
// absolute path counts as missing. Reads the environment on every call; no state.
class XdgKnownFolders final : public KnownFolders {
 public:
  // Looks up one environment variable; nullopt when unset.
  using Environment = std::function<std::optional<std::string>(std::string_view name)>;

  XdgKnownFolders();  // the process environment
  explicit XdgKnownFolders(Environment environment);

  std::optional<std::filesystem::path> known_folder(KnownFolder folder) override;
  std::optional<std::filesystem::path> current_directory() override;

 private:
  std::optional<std::filesystem::path> absolute_variable(std::string_view name) const;

  Environment environment_;
};

}  // namespace sonaquill
