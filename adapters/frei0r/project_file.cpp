#include "adapters/frei0r/project_file.h"

namespace titlefx::frei0r {

using studio::Status;

Status LoadProjectSettings(const std::string &path, studio::Settings *settings) {
  // As the command reads --project: the same bounded reader, JSON reader and settings table.
  studio::Settings next;
  Status s = studio::ApplyProjectFile(path, &next);
  if (!s.ok()) return s;
  *settings = std::move(next);
  return Status::Ok();
}

}  // namespace titlefx::frei0r
