// Replaces the global allocation functions of this test program to count allocations made
// while a counter is armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "adapters/fake/system/clock.h"
#include "audio/audio_effect.h"
#include "audio/output_stream.h"

namespace {

// While set, counted_alloc adds one to g_allocations for each call, from any thread; both counters
// use relaxed ordering because only their own values matter, not ordering against other memory.
std::atomic<bool> g_armed{false};
std::atomic<long> g_allocations{0};

// Counts only while armed. A zero-byte request is raised to one byte so that malloc still returns
// a distinct non-null block, and a null from malloc becomes std::bad_alloc, as a throwing operator
// new must.
void* counted_alloc(std::size_t size) {
  if (g_armed.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// The plain and array forms of new go through counted_alloc, and every delete form here, sized or
// not, hands the block back to free to match malloc.
void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace sonaquill {
namespace {

// Allocations made by `body` on this thread.
template <typename F>
long allocations_during(F&& body) {
  // Resetting before arming and disarming before the load keep the count to what body did.
  g_allocations.store(0);
  g_armed.store(true);
  body();
  g_armed.store(false);
  return g_allocations.load();
}

class RenderAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    // 20000 stereo frames of 0.25 give the renders real audio to read. This is written in SetUp,
    // before any counting starts, so its allocations never reach a test's count.
    std::vector<float> block(2 * 20000, 0.25f);
    mix->lock().write_frames(block, 2);
  }
  std::shared_ptr<MixBuffer> mix = std::make_shared<MixBuffer>();
  std::shared_ptr<StreamCells> cells = std::make_shared<StreamCells>();
  fake::FakeClock clock;
};

TEST_F(RenderAllocation, FloatCallbackNeverAllocates) {
  // The state is built outside allocations_during, so whatever its construction allocates is not
  // counted.
  OutputCallbackState st(RenderVariant::F32, mix, cells, 2, 48000, clock);
  std::vector<float> buf(4 * 4096);
  const long n = allocations_during([&] {
    // Six passes set effect codes 0 to 5, delays 0 to 500 ms and volumes 0 to 1.0, and each pass
    // renders four lengths from 2 to 16384 floats, all within buf. All 24 renders together must
    // make no allocation.
    for (std::uint32_t effect = 0; effect <= 5; ++effect) {
      cells->effect.store(effect);
      cells->delay_ms.store(effect * 100);
      cells->volume.store(0.2f * static_cast<float>(effect));
      for (std::size_t len : {960u, 4096u, 16384u, 2u}) render_output_f32(st, std::span(buf).first(len));
    }
  });
  EXPECT_EQ(n, 0);
}

TEST_F(RenderAllocation, SixteenBitCallbackAllocatesOnlyForALongerBuffer) {
  OutputCallbackState st(RenderVariant::I16, mix, cells, 2, 48000, clock);
  cells->effect.store(audio_effect_code(AudioEffect::VocalClarity));
  std::vector<std::int16_t> buf(8192);
  struct Step {
    std::size_t len;
    bool grows;  // longer than any buffer before
  };
  // 960 and 2048 do not allocate, so scratch already covers 2048 before the first render. 4096 is
  // the first length past that and grows it once. 1000 reuses it without shrinking, and 8192 grows
  // it once more. The final size check shows scratch ends at the largest length seen.
  const Step steps[] = {{960, false},  {2048, false}, {4096, true}, {4096, false},
                        {1000, false}, {8192, true},  {8192, false}};
  for (const Step& s : steps) {
    const long n = allocations_during([&] { render_output_i16(st, std::span(buf).first(s.len)); });
    EXPECT_EQ(n, s.grows ? 1 : 0) << s.len;
  }
  EXPECT_EQ(st.scratch.size(), 8192u);
}

TEST(AllocationCounter, SeesAnAllocation) {
  const long n = allocations_during([] {
    auto p = std::make_unique<int>(1);
    (void)p;
  });
  // Without the replaced operators in use, every zero-allocation check above would pass for
  // nothing. One make_unique must be counted exactly once.
  EXPECT_EQ(n, 1) << "the counter is linked in";
}

}  // namespace
}  // namespace sonaquill
