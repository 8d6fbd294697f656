/*
 * call_log.h: one ordered log of every call the bundle makes into the fake host and the fake
 * drawing layer, shared by both fakes so a test can check how host calls and drawing calls
 * interleave.
 *
 * Usage
 *   titlefx_test::CallLog &log = titlefx_test::CallLog::Get();
 *   ... run the bundle ...
 *   EXPECT_THAT(log.Names(), ElementsAre("GetTitleInfo", "GetGWorld", "SetGWorld", ...));
 *   EXPECT_LT(log.IndexOf("ReleaseTitleInfo"), log.LastIndexOf("SetGWorld"));
 *   const Call &draw = log.Named("DrawText").at(0);
 *   EXPECT_EQ(draw.Real("x"), 210.0);  EXPECT_EQ(draw.Text("text"), "Hello");
 *   std::cout << log.Dump();           // one line per call, arguments and result
 *
 * A call's name is the host slot's name (GetTitleInfo, strcpy, CGStringWidth...) or the
 * drawing function's name (SetGWorld, CopyBits...); `source` tells the two apart. Arguments
 * carry the names of the declarations in host_records.h and draw.h. Pointer arguments keep
 * their address and, for texts, rectangles and colours, also the value they pointed at when
 * the call was made. Host calls also record "port", the calling thread's current port.
 *
 * The log is cleared when the first FakeHost or FakeDraw of a test comes to life (see
 * FakeScope), so each test starts with an empty log. Appending is thread-safe.
 */
#ifndef TITLEFX_TESTS_SUPPORT_CALL_LOG_H
#define TITLEFX_TESTS_SUPPORT_CALL_LOG_H

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "draw/draw.h"

namespace titlefx_test {

enum class CallSource { kHost, kDraw };

struct CallArg {
  enum class Kind { kInt, kReal, kPointer, kText, kRect, kColor };
  std::string name;
  Kind kind = Kind::kInt;
  int64_t integer = 0;
  double real = 0.0;
  const void *pointer = nullptr;  // the argument's address for pointer kinds
  bool hasValue = false;          // false for a null text, rectangle or colour pointer
  std::string text;
  Rect rect = {0, 0, 0, 0};
  RGBColor color = {0, 0, 0};
};

struct Call {
  CallSource source = CallSource::kHost;
  std::string name;
  std::vector<CallArg> args;
  bool hasResult = false;  // false for calls without a result (void, or not yet answered)
  int64_t result = 0;      // integer results; a returned pointer as its address
  double realResult = 0.0; // float results (CGStringWidth, StringWidth)
  bool injected = false;   // the fake answered a scripted failure

  // Accessors by argument name; a missing argument fails the current test and answers 0.
  const CallArg *Find(std::string_view argName) const;
  int64_t Int(std::string_view argName) const;
  double Real(std::string_view argName) const;
  const void *Pointer(std::string_view argName) const;
  std::string Text(std::string_view argName) const;
  Rect RectValue(std::string_view argName) const;
  RGBColor ColorValue(std::string_view argName) const;
  std::string ToString() const;
};

// Builds a Call; used by the fakes.
class CallRecord {
 public:
  CallRecord(CallSource source, std::string name);
  CallRecord &Int(std::string name, int64_t value);
  CallRecord &Real(std::string name, double value);
  CallRecord &Pointer(std::string name, const void *value);
  CallRecord &CText(std::string name, const char *text);        // zero-terminated
  CallRecord &PText(std::string name, ConstStr255Param text);   // length-prefixed
  CallRecord &RectArg(std::string name, const Rect *r);
  CallRecord &Color(std::string name, const RGBColor *c);
  Call &call() { return call_; }

 private:
  Call call_;
};

class CallLog {
 public:
  static CallLog &Get();

  // Appends and answers the call's position.
  size_t Append(Call call);
  // Sets the result of the call at `index` (calls are logged before the fake answers, so a
  // callback that runs other code still keeps the order of entry).
  void SetResult(size_t index, int64_t result, bool injected = false);
  void SetRealResult(size_t index, double result);
  void Clear();

  std::vector<Call> Calls() const;
  size_t Size() const;
  Call At(size_t index) const;
  std::vector<std::string> Names() const;
  std::vector<std::string> Names(CallSource source) const;
  std::vector<Call> Named(std::string_view name) const;
  int Count(std::string_view name) const;
  // Position of the nth (1-based) call of that name, or -1.
  long IndexOf(std::string_view name, int nth = 1) const;
  long LastIndexOf(std::string_view name) const;
  std::string Dump() const;

 private:
  CallLog() = default;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// Counts the live fakes of the process; the first one to come to life clears the log.
class FakeScope {
 public:
  FakeScope();
  ~FakeScope();
  FakeScope(const FakeScope &) = delete;
  FakeScope &operator=(const FakeScope &) = delete;
};

}  // namespace titlefx_test

#endif
