/*
 * cli.h: the titlefx command.
 *
 *   titlefx render    -o OUT [settings]   the whole effect as video (.mp4 .mov .mkv), numbered
 *                                         PNGs (NAME%04d.png) or, with --frame N, one PNG
 *   titlefx thumbnail -o OUT.png [settings]  the placeholder still
 *   titlefx info [--json] [settings]       the bundle's information reply
 *   titlefx styles                          the eight styles
 *   titlefx batch TABLE -o PATTERN [settings]  a title for every row of a table (batch_job.h)
 *
 * Settings come from the settings table (settings.h): defaults, then --project FILE.json, then
 * the flags. Exit status: 0 done, 1 failed, 2 a usage error, 130 interrupted.
 */
#ifndef TITLEFX_STUDIO_CLI_H
#define TITLEFX_STUDIO_CLI_H

namespace titlefx::studio {

int RunTitlefx(int argc, char **argv);

}  // namespace titlefx::studio

#endif
