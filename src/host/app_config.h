#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonaquill {

// The one window the application shows.
struct MainWindowConfig {
  std::string label;
  std::string title;
  std::string url;  // relative to the application's local origin
  double width = 800;
  double height = 600;
  double min_width = 0;  // 0: no minimum
  double min_height = 0;
  bool resizable = true;
  bool visible = true;
};

// The fixed description of the application that the host needs before it shows anything.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<MainWindowConfig> windows;
};

}  // namespace sonaquill
