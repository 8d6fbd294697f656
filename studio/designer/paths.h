/*
 * paths.h: files the page names, kept inside the designer's root folder.
 *
 * The page names clips to read and outputs to write by a path relative to the root (--root,
 * the current folder by default). A path is refused when it is empty, absolute, holds a ".."
 * component or a zero byte, or resolves (through symbolic links) to somewhere outside the root.
 * An output is written only into a folder inside the root and never through a symbolic link.
 */
#ifndef TITLEFX_STUDIO_DESIGNER_PATHS_H
#define TITLEFX_STUDIO_DESIGNER_PATHS_H

#include <string>

#include "studio/hosting/status.h"

namespace titlefx::studio {

// The root as an absolute path with its links resolved, or an error when it is not a folder.
Status ResolveRoot(const std::string &root, std::string *resolved);

// An existing file under `root` (already resolved): its resolved path.
Status ResolveExistingUnder(const std::string &root, const std::string &relative, std::string *resolved);

// A file to write under `root`: its folder must exist inside the root, and the name must not be
// a link or a folder.
Status ResolveOutputUnder(const std::string &root, const std::string &relative, std::string *resolved);

}  // namespace titlefx::studio

#endif
