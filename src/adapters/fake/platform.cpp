/*
 * Keeps the two fake views of a render endpoint in step: each endpoint added and each default
 * chosen goes both into the Windows endpoint script and into the audio device I/O fake.
 */
#include "adapters/fake/platform.h"

namespace sonaquill::fake {

void FakePlatform::add_endpoint(const std::string& id, const std::string& name, audio_io::DeviceConfig config,
                                std::optional<std::uint32_t> form_factor) {
  FakeEndpoint endpoint = make_endpoint(id, name);
  if (form_factor) endpoint.form_factor = std::optional<std::uint32_t>(*form_factor);
  core_audio.edit([&](FakeCoreAudioScript& script) { script.endpoints.push_back(std::move(endpoint)); });
  audio_io.add_device(FakeAudioDevice{id, name, config});
}

void FakePlatform::set_default_endpoint(const std::string& id) {
  core_audio.edit([&](FakeCoreAudioScript& script) {
    // Every role in the script gets the same id.
    for (auto& role : script.default_ids) role = id;
  });
  audio_io.set_default_output(id);
}

}  // namespace sonaquill::fake
