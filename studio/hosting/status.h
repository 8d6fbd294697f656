/*
 * status.h: the result of a host operation, a QNPluginResult code and a message for people.
 *
 * Every part of the reference host answers a Status instead of throwing across its own
 * boundaries: code 0 is success; any other code is what a callback hands back to the bundle,
 * and the message says what went wrong in words a user can act on.
 */
#ifndef TITLEFX_STUDIO_STATUS_H
#define TITLEFX_STUDIO_STATUS_H

#include <cstdint>
#include <string>
#include <utility>

namespace titlefx::studio {

// Host-side result codes handed back to the bundle (negative, like the drawing layer's errors, so
// that they never collide with the bundle's own 3 and 4).
enum HostResult : int32_t {
  kHostOK = 0,
  kHostParamError = -50,     // a call the host cannot accept (bad pointer, not lent, ...)
  kHostMemoryError = -108,   // memory ran out
  kHostMediaError = -200,    // a frame source or a media output failed
  kHostInternalError = -201  // an unexpected failure inside the host
};

struct Status {
  int32_t code = kHostOK;
  std::string message;

  bool ok() const { return code == kHostOK; }
  static Status Ok() { return {}; }
  static Status Error(std::string message, int32_t code = kHostMediaError) {
    Status s;
    s.code = code == kHostOK ? kHostInternalError : code;
    s.message = std::move(message);
    return s;
  }
};

}  // namespace titlefx::studio

#endif
