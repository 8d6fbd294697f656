/*
 * serve.h: `titlefx serve`, the designer's page for one user on this machine.
 *
 * Reads the starting settings (a project file, a clip), starts the server, prints the address to
 * open (with the run's token in its fragment) and answers until Ctrl-C or a termination request,
 * which cancels a running render (its temporary files removed) and stops the server. Exit status:
 * 128 + N stopped by signal N (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP), 1 failed to
 * start, 2 a usage error.
 */
#ifndef TITLEFX_STUDIO_DESIGNER_SERVE_H
#define TITLEFX_STUDIO_DESIGNER_SERVE_H

#include <string>

namespace titlefx::studio {

struct ServeArguments {
  int port = 0;               // 0: any free port
  std::string listen;         // empty: the loopback address
  std::string root = ".";     // clips are read and outputs written only under it
  std::string input;          // a clip to start with
  std::string project;        // a project file to start with
  std::string bundle;         // the bundle; empty: beside the program
  bool open = false;          // open the address in the desktop's browser
};

int RunServe(const ServeArguments &arguments);

}  // namespace titlefx::studio

#endif
