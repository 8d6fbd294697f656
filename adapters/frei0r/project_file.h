/*
 * project_file.h: the `project` parameter's file, read as the command reads --project.
 *
 * The file is read as the command reads it (studio/hosting/text_file.h): only a regular file (not
 * a folder, a pipe, a device or a socket, which could block the host's video thread or never end)
 * of at most kMaxProjectBytes. Its JSON is then applied over the command's defaults through the
 * settings table, with the table's refusals (unknown keys, values of the wrong type or out of
 * range). Every refusal is one line naming the file.
 */
#ifndef TITLEFX_ADAPTERS_FREI0R_PROJECT_FILE_H
#define TITLEFX_ADAPTERS_FREI0R_PROJECT_FILE_H

#include <cstddef>
#include <string>

#include "studio/hosting/settings.h"
#include "studio/hosting/status.h"
#include "studio/hosting/text_file.h"

namespace titlefx::frei0r {

constexpr size_t kMaxProjectBytes = studio::kProjectFileRule.maxBytes;  // 16 MB

// The command's defaults with the project file at `path` applied over them.
studio::Status LoadProjectSettings(const std::string &path, studio::Settings *settings);

}  // namespace titlefx::frei0r

#endif
