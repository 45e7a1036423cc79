// The device lists a MIDI system keeps between changes of its device set: enumerated once per
// generation, kept for every call in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/midiservice/driver/DeviceListCache.h"

namespace {

using platform::DeviceListCache;
using platform::DeviceLists;

// An enumeration that counts itself and names its devices after its number.
struct CountingSystem {
  int enumerations = 0;
  DeviceLists<std::string> operator()() {
    ++enumerations;
    const std::string tag = std::to_string(enumerations);
    return {{"in " + tag}, {"out " + tag, "out " + tag + "b"}};
  }
};

TEST(DeviceListCache, EnumeratesOncePerGenerationAndWhenToldToForget) {
  struct Step {
    std::uint64_t generation;
    bool forgetFirst;
    int enumerationsAfter;
  };
  const std::vector<Step> steps = {
      {0, false, 1}, {0, false, 1}, {0, false, 1},  // the first call enumerates; the others keep
      {1, false, 2}, {1, false, 2},                 // a change: once more
      {0, false, 3},                                // any other generation is a change
      {0, true, 4},  {0, false, 4},                 // forgotten: enumerated whatever the generation
  };
  DeviceListCache<std::string> cache;
  CountingSystem system;
  const std::uint64_t countedBefore = platform::testing::DeviceEnumerations();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].forgetFirst) cache.Forget();
    const DeviceLists<std::string>& lists =
        cache.For(steps[i].generation, [&] { return system(); });
    EXPECT_EQ(system.enumerations, steps[i].enumerationsAfter);
    const std::string tag = std::to_string(system.enumerations);
    EXPECT_EQ(lists.inputs, std::vector<std::string>{"in " + tag});
    EXPECT_EQ(lists.outputs, (std::vector<std::string>{"out " + tag, "out " + tag + "b"}));
  }
  EXPECT_EQ(platform::testing::DeviceEnumerations() - countedBefore, 4u);
}

// What a device ID refers to is the lists last handed out, not whatever the system holds now:
// only an enumeration changes them.
TEST(DeviceListCache, TheLastListsStayUntilTheNextEnumeration) {
  DeviceListCache<std::string> cache;
  CountingSystem system;
  EXPECT_FALSE(cache.Kept());
  EXPECT_TRUE(cache.Last().inputs.empty());
  cache.For(7, [&] { return system(); });
  EXPECT_TRUE(cache.Kept());
  cache.Forget();
  EXPECT_EQ(cache.Last().inputs, std::vector<std::string>{"in 1"});
  cache.For(7, [&] { return system(); });
  EXPECT_EQ(cache.Last().inputs, std::vector<std::string>{"in 2"});
}

}  // namespace
