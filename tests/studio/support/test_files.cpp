/*
 * Reads whole files as untranslated bytes and lists folders; an unreadable file or folder gives an
 * empty result.
 */
#include "tests/studio/support/test_files.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace titlefx::studio::testing {

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> ListDir(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, so sorting lets callers compare the list with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace titlefx::studio::testing
