/*
 * progress.h: a one-line progress bar on standard error: frames done, frames a second, time left.
 * It draws only when standard error is a terminal and it is not quiet, at most ten times a
 * second, and clears its line when done.
 */
#ifndef TITLEFX_STUDIO_PROGRESS_H
#define TITLEFX_STUDIO_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace titlefx::studio {

class ProgressBar {
 public:
  ProgressBar(std::string label, bool quiet);
  ~ProgressBar();
  void Update(int64_t done, int64_t total);
  // The same under another label, for a render that shows its stages ("decode 40 draw 32 ...").
  void Update(int64_t done, int64_t total, const std::string &label);
  void Done();
  bool active() const { return active_; }

  // The bar's text for a state, as drawn (without the carriage return); for tests.
  static std::string Format(const std::string &label, int64_t done, int64_t total, double seconds, int width);

 private:
  std::string label_;
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace titlefx::studio

#endif
