/*
 * Checks the endpoint name rules against one table of lower-case names, where each row holds the
 * expected answer of every rule for one name. It then checks the record-level tests, which take an
 * AudioDevice, lower-case its name and also accept a Virtual device type.
 */
#include "endpoints/endpoint_classification.h"

#include <gtest/gtest.h>

namespace sonaquill {
namespace {

// Which name rule each word triggers. The rules differ on purpose; this table is where a
// change to one list shows against the others.
TEST(EndpointNameRules, EachWordTriggersItsOwnRules) {
  // Each row holds one lower-case name and the expected result of the six checks, in the order the
  // loop runs them. The classified_virtual column asks only whether classify_endpoint returns
  // Virtual.
  struct Case {
    const char* name;  // lower case
    bool loopback_source;
    bool never_streamed;
    bool virtual_request;
    bool virtual_cable_device;
    bool classified_virtual;
    bool sixteen_channel;
  };
  const Case cases[] = {
      {"sonaquill virtual speaker", true, true, true, true, true, false},
      {"cable input (vb-audio virtual cable)", true, true, true, true, true, false},
      {"cable input (vb-audio)", true, false, true, true, true, false},
      {"audiorelay", true, true, false, false, true, false},
      {"blackhole 2ch", true, true, true, true, false, false},
      {"soundflower (2ch)", true, true, true, true, false, false},
      {"voicemeeter input", false, false, false, false, true, false},
      {"line 1 (16ch)", false, false, false, false, false, true},
      {"line 2 (16 ch)", false, false, false, false, false, true},
      {"speakers (realtek(r) audio)", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Tags every failure in this pass with the name, so a wrong column points back to its row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_loopback_source_name(c.name), c.loopback_source);
    EXPECT_EQ(is_never_streamed_name(c.name), c.never_streamed);
    EXPECT_EQ(is_virtual_request_name(c.name), c.virtual_request);
    EXPECT_EQ(is_virtual_cable_device_name(c.name), c.virtual_cable_device);
    // The id, the empty enumerator and form factor 0 are the same for every row, so any difference
    // between rows comes from the name.
    EXPECT_EQ(classify_endpoint(c.name, "{0.0.0.00000000}.{x}", "", 0) == DeviceType::Virtual, c.classified_virtual);
    EXPECT_EQ(is_sixteen_channel_name(c.name), c.sixteen_channel);
  }
}

TEST(EndpointNameRules, RecordTestsLowerCaseTheNameAndHonourTheType) {
  AudioDevice speaker;
  speaker.name = "SONAQUILL Virtual Speaker";
  EXPECT_TRUE(is_virtual_speaker(speaker)) << "by name, whatever the type";
  EXPECT_TRUE(is_never_streamed(speaker));

  AudioDevice typed;
  typed.name = "Output";
  typed.device_type = DeviceType::Virtual;
  EXPECT_TRUE(is_virtual_device(typed));
  EXPECT_TRUE(is_virtual_speaker(typed));
  EXPECT_TRUE(is_never_streamed(typed));

  // The copy keeps the Virtual type and changes only the name, so the 16-channel name alone rules
  // the endpoint out.
  AudioDevice wide = typed;
  wide.name = "Virtual Output (16CH)";
  EXPECT_FALSE(is_virtual_speaker(wide)) << "never a 16-channel endpoint, even typed virtual";

  // This is the third table row's name before lower-casing: it passes the virtual request rule but
  // not the never-streamed rule.
  AudioDevice cable;
  cable.name = "CABLE Input (VB-Audio)";
  EXPECT_TRUE(is_virtual_speaker(cable));
  EXPECT_FALSE(is_never_streamed(cable)) << "a cable's input is played when selected";
}

}  // namespace
}  // namespace sonaquill
