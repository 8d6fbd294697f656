/*
 * Draws a one-line progress bar on standard error and wipes it at the end. Each Update passes
 * through a gate (bar active, last draw at least 100 ms ago or work complete), then Format builds
 * the text and a carriage return puts it over the previous line. The clock starts at construction,
 * so the rate is an average over the bar's whole life. Done clears the line, and the destructor
 * calls it too.
 */
#include "studio/command/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace titlefx::studio {

namespace {

// Rounds to whole seconds, so 59.6 gives "1:00". A negative time, NaN or more than 359999 s
// (99:59:59) gives dashes.
std::string Clock(double seconds) {
  if (!(seconds >= 0) || seconds > 359999) return "--:--";
  const long s = static_cast<long>(seconds + 0.5);
  char buffer[32];
  if (s >= 3600) std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  return buffer;
}

int TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

// last_ starts a second in the past so that the first Update passes the 100 ms gate; it reads
// start_, which must stay declared before it.
ProgressBar::ProgressBar(std::string label, bool quiet)
    : label_(std::move(label)), active_(!quiet && isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()), last_(start_ - std::chrono::seconds(1)) {}

ProgressBar::~ProgressBar() { Done(); }

std::string ProgressBar::Format(const std::string &label, int64_t done, int64_t total, double seconds, int width) {
  total = std::max<int64_t>(total, 1);
  done = std::clamp<int64_t>(done, 0, total);
  const double fps = seconds > 0 ? done / seconds : 0;
  // With no rate yet there is no estimate: -1 makes Clock print dashes.
  const double left = fps > 0 ? (total - done) / fps : -1;
  char tail[128];
  // Fixed-width fields, so that the bar keeps its length as the numbers change.
  const int digits = static_cast<int>(std::to_string(total).size());
  std::snprintf(tail, sizeof tail, " %*lld/%lld frames %7.1f fps %8s left", digits, static_cast<long long>(done),
                static_cast<long long>(total), fps, Clock(left).c_str());
  // Width 79, label "render" and 250 frames: the tail takes 41, leaving 79 - 6 - 41 - 4 = 28
  // cells, of which 125 frames fill 14.
  const int barWidth = std::max(10, width - static_cast<int>(label.size()) - static_cast<int>(std::string(tail).size()) - 4);
  const int filled = static_cast<int>(barWidth * done / total);
  return label + " [" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(barWidth - filled), '.') + "]" + tail;
}

void ProgressBar::Update(int64_t done, int64_t total) { Update(done, total, label_); }

void ProgressBar::Update(int64_t done, int64_t total, const std::string &label) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (done < total && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // One column stays free so that the line doesn't wrap, which would defeat the carriage return.
  const std::string line = Format(label, done, total, seconds, std::min(TerminalWidth(), 120) - 1);
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Done() {
  if (active_ && drawn_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
  }
  drawn_ = false;
}

}  // namespace titlefx::studio
