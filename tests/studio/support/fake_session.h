/*
 * fake_session.h: a small over-black title through the stand-in bundle (fake_bundle.cpp), for
 * the tests of the session and of what drives it.
 */
#ifndef TITLEFX_TESTS_STUDIO_FAKE_SESSION_H
#define TITLEFX_TESTS_STUDIO_FAKE_SESSION_H

#include <memory>
#include <string>

#include "studio/hosting/session.h"

namespace titlefx::studio::testing {

inline Settings WithTitle(const std::string &title) {
  Settings s;
  s.pairs = {{title, "sub"}};
  s.width = 160;
  s.height = 90;
  s.overBlack = true;
  return s;
}

inline Status OpenFake(const Settings &settings, std::unique_ptr<Session> *session) {
  SessionOptions options;
  options.bundlePath = TITLEFX_FAKE_BUNDLE;
  return Session::Open(options, settings, session);
}

}  // namespace titlefx::studio::testing

#endif
