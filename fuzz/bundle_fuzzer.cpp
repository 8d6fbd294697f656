// bundle_fuzzer.cpp: the libFuzzer entry for the bundle. Each input is one Scenario and its tape
// (scenario.h), played against the bundle's dispatch by the fuzzing host (fuzz_host.h), which
// aborts at the first broken rule. Set TITLEFX_FUZZ_TRACE=1 to see every call of a replayed
// input and its result, and TITLEFX_FUZZ_SKIP=opacity,... to set aside rule families that a
// known, reported fault breaks while looking for others.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "draw/draw.h"
#include "fuzz/fuzz_host.h"
#include "fuzz/scenario.h"

// Loads the drawing layer's fonts once before fuzzing, so that its one-time allocations are not
// taken for leaks of the first input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  GWorldPtr world = nullptr;
  Rect bounds = {0, 0, 8, 8};
  if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) == noErr) {
    SetGWorld(world, nullptr);
    for (int16_t font : {0, 2, 4, 1234}) {
      TextFont(font);
      TextSize(12);
      FontInfo info;
      GetFontInfo(&info);
    }
    SetGWorld(nullptr, nullptr);
    DisposeGWorld(world);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool trace = std::getenv("TITLEFX_FUZZ_TRACE") != nullptr;
  static const char *skip = std::getenv("TITLEFX_FUZZ_SKIP");
  titlefx_fuzz::Scenario scenario = titlefx_fuzz::DecodeScenario(data, size);
  titlefx_fuzz::RunOptions options;
  options.abortOnViolation = true;
  options.trace = trace;
  if (skip != nullptr) options.skipRules = skip;
  titlefx_fuzz::RunScenario(scenario, options);
  return 0;
}
