/*
 * Starts a child process with its standard streams redirected and collects its exit status in a
 * separate step, so the caller can act on the program while it runs. StartProgram hands back a
 * pid, which WaitForProgram then reaps; the two share no other state.
 */
#include "tests/studio/support/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char **environ;

namespace titlefx::studio::testing {

pid_t StartProgram(const std::vector<std::string> &args, const std::string &outPath, const std::string &errPath,
                   const std::string &folder) {
  if (args.empty()) return -1;
  std::vector<std::string> words = args;
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  // An inherited LSAN_OPTIONS is left out, so the child finds one entry of that name, the one
  // added below.
  for (char **e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LSAN_OPTIONS=", 13) != 0) environment.push_back(*e);
  }
  environment.push_back("LSAN_OPTIONS=suppressions=" TITLEFX_STUDIO_TEST_DIR "/lsan.supp:print_suppressions=0");
  std::vector<char *> envp;
  for (auto &e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitForProgram(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t waited = 0;
  // A signal handled in this process can interrupt the wait while the child still runs, so EINTR
  // means wait again.
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid) return -1;
  // Signal 9 gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace titlefx::studio::testing
