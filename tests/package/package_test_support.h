// Running programs and reading files for the tests of what titlefx installs: the Debian package,
// the editors' effect descriptions and the C library's example, through the tests' one runner.
#ifndef TITLEFX_TESTS_PACKAGE_PACKAGE_TEST_SUPPORT_H
#define TITLEFX_TESTS_PACKAGE_PACKAGE_TEST_SUPPORT_H

#include "tests/support/run_program.h"

namespace titlefx::packagetest {

using testsupport::Lines;
using testsupport::OnPath;
using testsupport::ReadFile;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

// Temporary folders named for these tests.
class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("titlefx-package") {}
};

}  // namespace titlefx::packagetest

#endif
