#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "host/app.h"

namespace sonaquill {

// How the operating system opens things; the program's entry supplies its OS's form.
struct SystemOpener {
  // Opens an address with the user's default handler, without waiting for it.
  std::function<std::expected<void, std::string>(const std::string& url)> open_url;
  // Shows the folder holding an absolute path in the file manager.
  std::function<std::expected<void, std::string>(const std::string& path)> reveal;
};

// The URL-opener plugin ("opener"): the page's host:opener.open_url {url} and
// host:opener.reveal_item_in_dir {path}. Both answer null, or reject with the reason. Which
// addresses a page may open is the permission tables' business, checked by the bridge
// before a call arrives here.
class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(SystemOpener opener = {}) : opener_(std::move(opener)) {}
  std::string_view name() const override { return "opener"; }
  bool handle(CommandCall& call) override;

 private:
  SystemOpener opener_;
};

}  // namespace sonaquill
