/*
 * batch_job.h: `titlefx batch TABLE -o PATTERN`, many titles from one table in one process.
 *
 * Every row of the table (batch_table.h) is one title: the shared settings (defaults, then
 * --project, then the flags) with the row's values over them, written to the name the pattern
 * makes for it: encoded video, a numbered PNG sequence, or a PNG still (the bundle's placeholder,
 * or --frame N), told apart by the name as render and thumbnail tell them.
 *
 * Before anything renders, the whole table is read and every row's name made and checked: a
 * table that cannot be read, a pattern naming no column, a name outside the output folder, two
 * rows sharing a name, or an output that cannot be written refuses the batch (exit 2) and
 * writes nothing. A row whose values are refused fails alone, told at the start.
 *
 * Rows render several at once (--jobs, by default one a core the process may run on, at most one
 * a row of the table, and, with video rows, no more than some 800 MB of their frames hold: eight
 * rows of 1080p,
 * the cores shared among the rows running), each frame-parallel over its share, and each encoder
 * on the cores over --jobs (the same in every shard, since an encoder's threads can change what
 * it writes), each through a temporary file renamed into place
 * when complete. A failing row is told with its number and reason and the others go on; with
 * --resume, a row whose output exists and is complete is skipped. --shard I/N takes the rows
 * whose index (from 0) is I modulo N, so that N processes share a table with nothing but the
 * table and the output folder between them; every shard checks every row's name, so all refuse
 * the same table alike. One progress line covers the batch; a summary line counts the rows
 * done, skipped and failed.
 *
 * Exit status: 0 every row done or skipped, 1 any row failed, 2 the batch refused, 128 + N
 * after signal N stopped it (rows running then leave nothing; finished rows stay).
 */
#ifndef TITLEFX_STUDIO_BATCH_JOB_H
#define TITLEFX_STUDIO_BATCH_JOB_H

#include <csignal>
#include <string>

#include <nlohmann/json.hpp>

namespace titlefx::studio {

struct BatchRequest {
  std::string table;
  std::string pattern;  // empty: every row names its own output
  bool resume = false;
  std::string shard;  // "I/N"; empty: every row
  int jobs = 0;       // rows rendered at once; 0: one a core, within the table's rows and memory
  int frame = -1;     // for PNG stills: the frame shown; below 0 the bundle's choice
  bool quiet = false;
  std::string project;  // the shared settings: a project file, then the flags
  nlohmann::json flagLayer = nlohmann::json::object();
  std::string bundle;
  const volatile std::sig_atomic_t *cancel = nullptr;  // the signal that asked to stop, or 0
};

// Runs the batch and answers the command's exit status.
int RunBatch(const BatchRequest &request);

}  // namespace titlefx::studio

#endif
