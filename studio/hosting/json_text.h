/*
 * json_text.h: a JSON text that people wrote (a project file, a page's upload) read into a value,
 * with faults said in words: where (line and column), and what is wrong. A key given twice in one
 * object is refused with its line rather than silently taken from the last.
 */
#ifndef TITLEFX_STUDIO_JSON_TEXT_H
#define TITLEFX_STUDIO_JSON_TEXT_H

#include <nlohmann/json.hpp>
#include <string>

#include "studio/hosting/status.h"

namespace titlefx::studio {

// `origin` names the text in messages ("project.json"). Faults come back as kHostParamError.
Status ParseJsonText(const std::string &origin, const std::string &text, nlohmann::json *out);

}  // namespace titlefx::studio

#endif
