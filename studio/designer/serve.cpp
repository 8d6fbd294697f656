#include "studio/designer/serve.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "studio/designer/paths.h"
#include "studio/designer/server.h"
#include "studio/hosting/session.h"
#include "studio/hosting/settings.h"

extern char **environ;

namespace titlefx::studio {

namespace {

// The signal that asked the server to stop, 0 while none has; the command then exits with
// 128 + its number, as every other command does after a signal.
constexpr int kExitSignalBase = 128;
volatile std::sig_atomic_t gStop = 0;
extern "C" void OnStop(int signal) { gStop = signal; }

int Refuse(const std::string &message, int code) {
  std::fprintf(stderr, "titlefx: %s\n", message.c_str());
  return code;
}

// The desktop's browser, when there is a desktop: xdg-open with the address as its one argument.
void OpenInBrowser(const std::string &address) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "titlefx: no desktop to open a browser on; open the address above yourself\n");
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string url = address;
  char *argv[] = {program.data(), url.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ) != 0) {
    std::fprintf(stderr, "titlefx: cannot start xdg-open; open the address above yourself\n");
  } else {
    // xdg-open hands the address on and exits; reap it on a thread of its own.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int RunServe(const ServeArguments &arguments) {
  DesignerOptions options;
  options.port = arguments.port;
  options.root = arguments.root;
  options.bundlePath = arguments.bundle;
  if (!arguments.listen.empty()) options.listen = arguments.listen;

  std::string root;
  Status status = ResolveRoot(arguments.root, &root);
  if (!status.ok()) return Refuse(status.message, 2);

  // The starting settings go through the settings table as the other commands' do.
  Settings settings;
  if (!arguments.project.empty()) status = ApplyProjectFile(arguments.project, &settings);
  if (status.ok() && !arguments.input.empty()) {
    status = ApplySettingsLayer(nlohmann::json{{"input", arguments.input}}, "the command line", true, &settings);
  }
  if (status.ok() && !settings.input.empty()) {
    // The page names clips by their path under the root, so the starting clip (from --input or
    // the project) must lie there too; it is kept as that path.
    const std::string where = arguments.input.empty() ? arguments.project + ": \"input\"" : "--input";
    char *resolved = realpath(settings.input.c_str(), nullptr);
    if (resolved == nullptr) {
      status = Status::Error(where + " " + settings.input + ": no such file", kHostParamError);
    } else {
      const std::string clip = resolved;
      std::free(resolved);
      if (clip.compare(0, root.size() + 1, root + "/") != 0) {
        status = Status::Error(where + " " + settings.input + " lies outside the root folder " + root +
                                   " (choose another with --root)",
                               kHostParamError);
      } else {
        settings.input = clip.substr(root.size() + 1);
      }
    }
  }
  if (status.ok()) status = CheckSettings(settings);
  if (!status.ok()) return Refuse(status.message, 2);
  options.project = SettingsToJson(settings);
  {
    // The bundle is loaded once here, so that a missing or broken one stops the start, not
    // every preview.
    Settings probeSettings = settings;
    probeSettings.input.clear();
    SessionOptions probeOptions;
    probeOptions.bundlePath = arguments.bundle;
    std::unique_ptr<Session> probe;
    status = Session::Open(probeOptions, probeSettings, &probe);
    if (!status.ok()) return Refuse(status.message, 1);
  }

  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that goes away is the server's to notice, not a signal

  std::unique_ptr<DesignerServer> server;
  status = DesignerServer::Start(options, &server);
  if (!status.ok()) return Refuse(status.message, 1);
  if (options.listen != "127.0.0.1" && options.listen != "::1" && options.listen != "localhost") {
    std::fprintf(stderr,
                 "titlefx: warning: listening on %s: anyone who can reach this address and learns the token can "
                 "use the page and write under %s\n",
                 options.listen.c_str(), root.c_str());
  }
  const std::string address = server->Address();
  std::printf("%s\n", address.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "titlefx: serving the designer on port %d (files under %s); Ctrl-C stops it\n",
               server->port(), root.c_str());
  if (arguments.open) OpenInBrowser(address);
  while (!gStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server->Stop();
  std::fprintf(stderr, "titlefx: stopped\n");
  return kExitSignalBase + gStop;
}

}  // namespace titlefx::studio
