/*
 * output_file.h: what writing an output does to the path a user named, so that an output never
 * harms what it replaces.
 *
 * - A regular file (or none yet) is written through a temporary file beside it and renamed into
 *   place when complete: a failed or interrupted render leaves the old file as it was. The new
 *   file keeps the old one's mode, and its owner and group where the process may set them; a
 *   file the user may not write is refused, not replaced.
 * - A symbolic link is followed: the file it points to is replaced (its temporary file made
 *   beside that file), and the link stays a link.
 * - Anything else that exists (a character device such as /dev/null, a FIFO) is opened and
 *   written in place as a stream, never replaced; a socket or a folder is refused.
 * - An output is never one of the command's inputs (CheckOutputIsNoInput).
 */
#ifndef TITLEFX_STUDIO_OUTPUT_FILE_H
#define TITLEFX_STUDIO_OUTPUT_FILE_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "studio/hosting/status.h"

namespace titlefx::studio {

struct OutputFile {
  std::string named;       // the path as the user gave it
  std::string replaced;    // the regular file a finished output is renamed over (a link's target)
  bool stream = false;     // an existing device or FIFO: written in place, never replaced
  bool exists = false;     // `replaced` exists now: its mode and owner carry over
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// Looks at `path` and says how it will be written, or refuses it in one line (a folder, a
// socket, a read-only file, a folder that does not exist).
Status InspectOutput(const std::string &path, OutputFile *out);

// Creates an empty, uniquely named file beside the file an output replaces, that only this
// process writes, for an output to fill before MoveIntoPlace renames it into place.
Status MakeTempBeside(const OutputFile &target, std::string *temp);
// Gives the temporary file the replaced file's mode and owner (or the usual permissions for a
// new file) and renames it into place; a failed move removes the temporary file.
Status MoveIntoPlace(const std::string &temp, const OutputFile &target);

// A failure to write `target` in words that say so when its folder has gone (removed while the
// output was being written): the system's own words ("No such file or directory") do not.
Status ExplainMissingFolder(const std::string &target, Status failure);

// One of the files a command reads, and what it is to the user ("the input clip").
struct NamedInput {
  std::string path;
  std::string what;
};

// Refuses an output that is the same file as any input: the same device and inode once links
// are followed, or, where either does not exist, the same normalised path. `written` names the
// output in the refusal ("the titled clip").
Status CheckOutputIsNoInput(const std::string &output, const std::string &written,
                            const std::vector<NamedInput> &inputs);

}  // namespace titlefx::studio

#endif
