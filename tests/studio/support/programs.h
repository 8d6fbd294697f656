/*
 * programs.h: programs started as a user starts them, for the tests of the command: standard
 * input from /dev/null, standard output and error into files, and under the leak checker the
 * suppressions of lsan.supp (the libraries' own leftovers are not the command's).
 */
#ifndef TITLEFX_TESTS_STUDIO_PROGRAMS_H
#define TITLEFX_TESTS_STUDIO_PROGRAMS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace titlefx::studio::testing {

// Starts args[0] (looked up on the PATH when it names no folder) with `args`, its standard
// output into `outPath` and its standard error into `errPath`, in `folder` when one is given.
// Answers its pid, or -1 when it cannot start.
pid_t StartProgram(const std::vector<std::string> &args, const std::string &outPath, const std::string &errPath,
                   const std::string &folder = "");

// Waits for a started program: its exit status, 128 + N when signal N ended it, or -1 for no
// program.
int WaitForProgram(pid_t pid);

}  // namespace titlefx::studio::testing

#endif
