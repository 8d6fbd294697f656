/*
 * fuzz_host.h: a hostile but honest host for the bundle, and the rules it holds the bundle to.
 *
 * RunScenario plays one Scenario (scenario.h) against the bundle's dispatch, exactly as an
 * editor would drive it, except that every answer of every callback comes from the fuzz input.
 * The host keeps its promises and nothing more: a pair list really holds pairCount entries, a
 * text really ends in a zero, strlen is honest, a lent title information and a lent frame stay
 * valid until given back. Everything else may be hostile: any call may fail with any code,
 * GetTitleInfo may lend nothing, NewPtrClear may answer null, widths and text boxes may be NaN,
 * infinite, negative or huge, lent frames may be of any size.
 *
 * Every lent object is a fresh heap block of exactly its size, freed when it comes back, so
 * AddressSanitizer reports any read past a record, a pair list or a text, and any use of a title
 * information or a frame after it was given back.
 *
 * The rules checked after every call (each breach is a violation):
 * - every title information and every video frame lent was given back exactly once, and nothing
 *   that was not lent (or was already back) was handed back;
 * - every block from NewPtrClear was disposed of, or is the one the record's clientData holds,
 *   and clientData is null or a live block;
 * - the current graphics world (port and device) is the one the caller had; after the
 *   placeholder it is the record's frame buffer;
 * - the record is unchanged except for the fields the selector answers in, the lent title
 *   information and its texts are unchanged, the result is 0, 3, 4 or a code the host answered in
 *   that call, selector 8 answers 0, a null record answers 3, and an unknown selector answers 0
 *   without calling the host;
 * - FillRect and DrawText run with the frame buffer current, DrawText's title information is a
 *   lent one and its shadow colour that information's shadowColor, opacity is 0 to 255; no slot
 *   outside the bundle's list is called; `instance` comes back as the host gave it.
 * At the end of a scenario the host ends the instance (selector 8) and checks that nothing of
 * the bundle is left.
 */
#ifndef TITLEFX_FUZZ_FUZZ_HOST_H
#define TITLEFX_FUZZ_FUZZ_HOST_H

#include <string>
#include <vector>

#include "fuzz/scenario.h"

namespace titlefx_fuzz {

struct RunOptions {
  // Abort at the first violation (libFuzzer reports it as a crash, with the stack of the
  // callback that saw it); otherwise collect them and go on as a forgiving host would.
  bool abortOnViolation = true;
  // Print each call and its result on stderr.
  bool trace = false;
  // Families of rules not to check, comma-separated (the names in brackets after each
  // violation: slot, args, opacity, loan, block, port, record, info, result). For setting a
  // known, reported fault aside while the fuzzer looks for others; empty in every test.
  std::string skipRules;
};

struct RunReport {
  std::vector<std::string> violations;
  int calls = 0;      // calls of the bundle's entry
  int hostCalls = 0;  // callbacks the bundle made
};

RunReport RunScenario(const Scenario &scenario, const RunOptions &options);

}  // namespace titlefx_fuzz

#endif
