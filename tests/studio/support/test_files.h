/* test_files.h: small file helpers shared by the host's tests. */
#ifndef TITLEFX_TESTS_STUDIO_TEST_FILES_H
#define TITLEFX_TESTS_STUDIO_TEST_FILES_H

#include <string>
#include <vector>

namespace titlefx::studio::testing {

// The whole file, or empty when it cannot be read.
std::string ReadAll(const std::string &path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string &dir);

}  // namespace titlefx::studio::testing

#endif
