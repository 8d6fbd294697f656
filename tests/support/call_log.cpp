// call_log.cpp: the shared ordered call log; see call_log.h.
#include "tests/support/call_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

namespace titlefx_test {

const CallArg *Call::Find(std::string_view argName) const {
  for (const CallArg &arg : args) {
    if (arg.name == argName) {
      return &arg;
    }
  }
  return nullptr;
}

namespace {

const CallArg &Require(const Call &call, std::string_view argName) {
  static const CallArg kNone;
  const CallArg *arg = call.Find(argName);
  if (arg == nullptr) {
    ADD_FAILURE() << "call " << call.name << " has no argument " << argName;
    return kNone;
  }
  return *arg;
}

std::string FormatReal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

std::string FormatPointer(const void *pointer) {
  if (pointer == nullptr) {
    return "null";
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", pointer);
  return buffer;
}

}  // namespace

int64_t Call::Int(std::string_view argName) const { return Require(*this, argName).integer; }
double Call::Real(std::string_view argName) const { return Require(*this, argName).real; }
const void *Call::Pointer(std::string_view argName) const {
  return Require(*this, argName).pointer;
}
std::string Call::Text(std::string_view argName) const { return Require(*this, argName).text; }
Rect Call::RectValue(std::string_view argName) const { return Require(*this, argName).rect; }
RGBColor Call::ColorValue(std::string_view argName) const {
  return Require(*this, argName).color;
}

std::string Call::ToString() const {
  std::ostringstream out;
  out << (source == CallSource::kHost ? "host " : "draw ") << name << "(";
  bool first = true;
  for (const CallArg &arg : args) {
    out << (first ? "" : ", ") << arg.name << "=";
    first = false;
    switch (arg.kind) {
      case CallArg::Kind::kInt:
        out << arg.integer;
        break;
      case CallArg::Kind::kReal:
        out << FormatReal(arg.real);
        break;
      case CallArg::Kind::kPointer:
        out << FormatPointer(arg.pointer);
        break;
      case CallArg::Kind::kText:
        if (arg.hasValue) {
          out << '"' << arg.text << '"';
        } else {
          out << "null";
        }
        break;
      case CallArg::Kind::kRect:
        if (arg.hasValue) {
          out << "(" << arg.rect.top << "," << arg.rect.left << "," << arg.rect.bottom << ","
              << arg.rect.right << ")";
        } else {
          out << "null";
        }
        break;
      case CallArg::Kind::kColor:
        if (arg.hasValue) {
          char buffer[48];
          std::snprintf(buffer, sizeof buffer, "#%04X%04X%04X", arg.color.red, arg.color.green,
                        arg.color.blue);
          out << buffer;
        } else {
          out << "null";
        }
        break;
    }
  }
  out << ")";
  if (hasResult) {
    if (name == "CGStringWidth" || name == "StringWidth") {
      out << " -> " << FormatReal(realResult);
    } else {
      out << " -> " << result;
    }
  }
  if (injected) {
    out << " [injected]";
  }
  return out.str();
}

CallRecord::CallRecord(CallSource source, std::string name) {
  call_.source = source;
  call_.name = std::move(name);
}

namespace {

// Appends an argument of `kind` to the call; `pointer` is its address for the pointer kinds and
// `hasValue` false for a null one. Answers it, for the caller to fill in the value.
CallArg &AddArg(Call &call, std::string name, CallArg::Kind kind, const void *pointer, bool hasValue) {
  CallArg arg;
  arg.name = std::move(name);
  arg.kind = kind;
  arg.pointer = pointer;
  arg.hasValue = hasValue;
  call.args.push_back(std::move(arg));
  return call.args.back();
}

}  // namespace

CallRecord &CallRecord::Int(std::string name, int64_t value) {
  CallArg &arg = AddArg(call_, std::move(name), CallArg::Kind::kInt, nullptr, true);
  arg.integer = value;
  arg.real = static_cast<double>(value);
  return *this;
}

CallRecord &CallRecord::Real(std::string name, double value) {
  AddArg(call_, std::move(name), CallArg::Kind::kReal, nullptr, true).real = value;
  return *this;
}

CallRecord &CallRecord::Pointer(std::string name, const void *value) {
  AddArg(call_, std::move(name), CallArg::Kind::kPointer, value, true);
  return *this;
}

CallRecord &CallRecord::CText(std::string name, const char *text) {
  CallArg &arg = AddArg(call_, std::move(name), CallArg::Kind::kText, text, text != nullptr);
  if (text != nullptr) {
    arg.text = text;
  }
  return *this;
}

CallRecord &CallRecord::PText(std::string name, ConstStr255Param text) {
  CallArg &arg = AddArg(call_, std::move(name), CallArg::Kind::kText, text, text != nullptr);
  if (text != nullptr) {
    arg.text.assign(reinterpret_cast<const char *>(text + 1), text[0]);
  }
  return *this;
}

CallRecord &CallRecord::RectArg(std::string name, const Rect *r) {
  CallArg &arg = AddArg(call_, std::move(name), CallArg::Kind::kRect, r, r != nullptr);
  if (r != nullptr) {
    arg.rect = *r;
  }
  return *this;
}

CallRecord &CallRecord::Color(std::string name, const RGBColor *c) {
  CallArg &arg = AddArg(call_, std::move(name), CallArg::Kind::kColor, c, c != nullptr);
  if (c != nullptr) {
    arg.color = *c;
  }
  return *this;
}

CallLog &CallLog::Get() {
  static CallLog *log = new CallLog();  // never destroyed: fakes may log during exit
  return *log;
}

size_t CallLog::Append(Call call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(std::move(call));
  return calls_.size() - 1;
}

void CallLog::SetResult(size_t index, int64_t result, bool injected) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < calls_.size()) {
    calls_[index].hasResult = true;
    calls_[index].result = result;
    calls_[index].injected = injected;
  }
}

void CallLog::SetRealResult(size_t index, double result) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < calls_.size()) {
    calls_[index].hasResult = true;
    calls_[index].realResult = result;
  }
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

std::vector<Call> CallLog::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

size_t CallLog::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.size();
}

Call CallLog::At(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= calls_.size()) {
    ADD_FAILURE() << "call log has no entry " << index << " (size " << calls_.size() << ")";
    return Call();
  }
  return calls_[index];
}

std::vector<std::string> CallLog::Names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  names.reserve(calls_.size());
  for (const Call &call : calls_) {
    names.push_back(call.name);
  }
  return names;
}

std::vector<std::string> CallLog::Names(CallSource source) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const Call &call : calls_) {
    if (call.source == source) {
      names.push_back(call.name);
    }
  }
  return names;
}

std::vector<Call> CallLog::Named(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Call> named;
  for (const Call &call : calls_) {
    if (call.name == name) {
      named.push_back(call);
    }
  }
  return named;
}

int CallLog::Count(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const Call &call : calls_) {
    count += call.name == name ? 1 : 0;
  }
  return count;
}

long CallLog::IndexOf(std::string_view name, int nth) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int seen = 0;
  for (size_t i = 0; i < calls_.size(); ++i) {
    if (calls_[i].name == name && ++seen == nth) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

long CallLog::LastIndexOf(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = calls_.size(); i > 0; --i) {
    if (calls_[i - 1].name == name) {
      return static_cast<long>(i - 1);
    }
  }
  return -1;
}

std::string CallLog::Dump() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  for (size_t i = 0; i < calls_.size(); ++i) {
    out << i << ": " << calls_[i].ToString() << "\n";
  }
  return out.str();
}

namespace {
std::atomic<int> liveFakes{0};
}

FakeScope::FakeScope() {
  if (liveFakes.fetch_add(1) == 0) {
    CallLog::Get().Clear();
  }
}

FakeScope::~FakeScope() { liveFakes.fetch_sub(1); }

}  // namespace titlefx_test
