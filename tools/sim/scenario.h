#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/fake/sound/audio_io.h"
#include "adapters/fake/sound/core_audio.h"
#include "platform/audio_io.h"

namespace sonaquill::sim {

// One render endpoint, as both Windows' endpoint interfaces and the audio library see it.
struct SimEndpoint {
  fake::FakeEndpoint endpoint;   // the MMDevice view
  fake::FakeAudioDevice device;  // the audio library's view (keyed by the endpoint id)
};

// Faults the scenario injects; every one is off unless named.
struct SimFaults {
  bool create_enumerator = false;
  bool enumerate = false;
  bool register_notifications = false;
  bool policy_config = false;
  bool set_default = false;
  std::optional<std::int32_t> registry;  // the status RegOpenKeyExW fails with
  bool process_start = false;
  bool audio_listing = false;
  std::vector<std::string> build_stream;  // endpoint ids
  std::vector<std::string> play;          // endpoint ids
  bool emit = false;
  bool configuration_thread = false;
  std::optional<std::size_t> spawn_thread;  // 0: the watcher, 1: the routing thread
  bool plugin = false;
  bool manage_twice = false;
};

struct Scenario {
  std::vector<SimEndpoint> endpoints;
  std::optional<std::string> default_id;       // console and multimedia roles
  std::optional<std::string> default_comm_id;  // communications role
  std::optional<std::filesystem::path> app_data;
  std::optional<std::filesystem::path> working_dir;
  SimFaults fail;
};

// The endpoint object of a scenario or of a "plug" line. The error names the member.
std::expected<SimEndpoint, std::string> parse_endpoint(const nlohmann::json& value);

// A whole scenario file's JSON. Relative folders are taken from the sim's starting folder.
std::expected<Scenario, std::string> parse_scenario(const nlohmann::json& value);

}  // namespace sonaquill::sim
