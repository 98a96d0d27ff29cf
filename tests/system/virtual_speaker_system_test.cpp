// The virtual speaker's Linux stand-in: a null sink that installing loads and configuring
// names, on a real daemon.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "adapters/linux/platform.h"
#include "commands/system_commands.h"
#include "endpoints/endpoint_enumeration.h"
#include "system/sound_server.h"

namespace sonaquill {
namespace {

// Sink name to description, as pactl lists them.
std::map<std::string, std::string> sink_descriptions(const test::SoundServer& server) {
  std::map<std::string, std::string> sinks;
  auto listed = server.pactl({"list", "sinks"});
  if (!listed) return sinks;
  std::istringstream lines(*listed);
  std::string name;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line.erase(0, start);
    if (line.starts_with("Name: ")) name = line.substr(6);
    if (line.starts_with("Description: ")) sinks[name] = line.substr(13);
  }
  return sinks;
}

// A daemon with one output; the program's platform connected to it.
class VirtualSpeakerOnSoundServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test::SoundServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    ASSERT_TRUE(server_->load_null_sink({"out", "Out"}));
    auto made = make_linux_platform();
    ASSERT_TRUE(made) << made.error();
    linux_ = std::move(*made);
  }

  std::unique_ptr<test::SoundServer> server_;
  std::unique_ptr<LinuxPlatform> linux_;
};

TEST_F(VirtualSpeakerOnSoundServer, InstallingLoadsItOnceForTheServersSession) {
  Platform& platform = linux_->platform();
  ASSERT_TRUE(install_virtual_speaker_driver(platform));
  ASSERT_TRUE(install_virtual_speaker_driver(platform));  // a second install adds nothing

  auto devices = enumerate_output_devices(platform.core_audio, platform.policy_config);
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[1].id, "sonaquill_virtual_speaker");
  EXPECT_EQ((*devices)[1].name, "Sonaquill Virtual Speaker");
  EXPECT_EQ((*devices)[1].device_type, DeviceType::Virtual);
  EXPECT_EQ(platform.audio_io.default_output_config({"sonaquill_virtual_speaker"}),
            (audio_io::DeviceConfig{2, 48000, audio_io::SampleFormat::F32}));

  // It stays when the program has gone.
  linux_.reset();
  EXPECT_EQ(
      sink_descriptions(*server_),
      (std::map<std::string, std::string>{{"out", "Out"}, {"sonaquill_virtual_speaker", "Sonaquill Virtual Speaker"}}));
}

TEST_F(VirtualSpeakerOnSoundServer, ConfiguringItsNameGivesItTheProductsDescription) {
  Platform& platform = linux_->platform();

  // Nothing to name yet: nothing changes.
  ASSERT_TRUE(configure_virtual_speaker_name(platform));
  EXPECT_EQ(sink_descriptions(*server_).size(), 1u);

  ASSERT_TRUE(server_->load_null_sink({"sonaquill_virtual_speaker", "Null Output", {}, 44100, "s16le"}));
  ASSERT_TRUE(server_->set_default_sink("sonaquill_virtual_speaker"));
  ASSERT_TRUE(configure_virtual_speaker_name(platform));
  EXPECT_EQ(sink_descriptions(*server_)["sonaquill_virtual_speaker"], "Sonaquill Virtual Speaker");
  EXPECT_EQ(server_->default_sink().value_or(""), "sonaquill_virtual_speaker");
  // In the format it had (PipeWire's null sinks report the float they mix in).
  const auto format =
      server_->kind() == test::SoundServerKind::PipeWire ? audio_io::SampleFormat::F32 : audio_io::SampleFormat::I16;
  EXPECT_EQ(platform.audio_io.default_output_config({"sonaquill_virtual_speaker"}),
            (audio_io::DeviceConfig{2, 44100, format}));
}

}  // namespace
}  // namespace sonaquill
