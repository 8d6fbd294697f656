// studio_fuzzer.cpp: the libFuzzer entry for the reference host. Each input becomes one layer of
// settings as a project file would give it (any keys of the settings table, values of any type,
// texts of any bytes: broken UTF-8, right-to-left and combining marks, control characters), and
// when the host accepts it, a whole small title is driven through the real host and the real
// bundle: the information reply, the still, begin, the first, middle and last frames, end. The
// host must answer every refusal with a Status and never crash, whatever the user typed. Values
// are limited to what the titlefx command can pass on (see Reachable).
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/scenario.h"
#include "studio/hosting/session.h"
#include "studio/hosting/settings.h"

namespace {

using nlohmann::json;
using titlefx::studio::FrameWorker;
using titlefx::studio::Session;
using titlefx::studio::SessionOptions;
using titlefx::studio::Settings;

// Strings worth trying in any text setting.
const char *const kStrings[] = {
    "", " ", "Title", "#EAEAEA", "#ffffff", "#12345", "#GGGGGG", "1920x1080", "16x16", "17x17",
    "0x0", "96x54", "30", "29.97", "30000/1001", "0", "-1", "1e9", "nan", "inf", "1:00:00.5",
    "DejaVu Serif", "Sans:bold", ":", "Noto Sans:size=1e30", "no such family", ",,,",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A",  // Hebrew, Arabic
    "e\xCC\x81\xCC\x81\xCC\x81\xCC\x81", "\xF0\x9F\x98\x80\xE2\x80\x8D\xF0\x9F\x98\x80",
    "\xC3\x28\xA0\xA1", "\xED\xA0\x80", "\xE2\x82", "\x01\x02\x1B[31m", "\t\n\r",
};
constexpr size_t kStringCount = sizeof(kStrings) / sizeof(kStrings[0]);

// The keys a layer may hold: the settings table's, and one it does not know. A clip is never
// named: fuzzing decodes no files.
std::string KeyFor(uint8_t index) {
  const int count = titlefx::studio::kSettingsCount;
  if (index % (count + 1) == count) return "no-such-setting";
  const char *key = titlefx::studio::kSettingsTable[index % (count + 1)].key;
  return key;
}

json Value(titlefx_fuzz::ByteReader &in, int depth);

// Replaces every byte that is not part of well-formed UTF-8 with '?'.
std::string WellFormed(const std::string &bytes) {
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= bytes.size() && !(n == 2 && c < 0xC2);
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok && n == 3) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && n == 4) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(bytes, i, n);
      i += n;
    } else {
      out.push_back('?');
      ++i;
    }
  }
  return out;
}

// What a user can put in a setting through the titlefx command: texts (titles, pairs, font names)
// come from the command line as any bytes; every other string either comes from the command line
// as a value to parse or from a project file, which holds well-formed UTF-8 only.
json Reachable(const json &value, bool anyBytes) {
  if (value.is_string()) {
    return anyBytes ? value : json(WellFormed(value.get<std::string>()));
  }
  if (value.is_array()) {
    json list = json::array();
    for (const json &item : value) list.push_back(Reachable(item, false));
    return list;
  }
  return value;
}

json Text(titlefx_fuzz::ByteReader &in) {
  uint8_t kind;
  in.U8(kind);
  if (kind % 2 == 0) return kStrings[(kind / 2) % kStringCount];
  std::string bytes;
  in.Bytes(bytes, 255);
  if (kind % 4 == 3) {  // long: repeated past the host's 1023-byte limit or up to it
    std::string unit = bytes.empty() ? std::string("W") : bytes;
    size_t length = (kind & 0x80) != 0 ? 1023 : 1024 + kind;
    bytes.clear();
    while (bytes.size() < length) bytes += unit;
    bytes.resize(length);
  }
  return bytes;
}

json Value(titlefx_fuzz::ByteReader &in, int depth) {
  uint8_t kind;
  in.U8(kind);
  switch (kind % 8) {
    case 0: {
      titlefx_fuzz::FloatSpec f;
      in.U8(f.kind);
      in.U32(f.payload);
      return static_cast<double>(titlefx_fuzz::DecodeFloat(f));
    }
    case 1: {
      int32_t v;
      in.I32(v);
      return v;
    }
    case 2:
      return (kind & 0x10) != 0;
    case 3:
      return nullptr;
    case 4:
    case 5:
      return Text(in);
    default: {  // a list: pairs of texts, or of anything
      json list = json::array();
      uint8_t n;
      in.U8(n);
      for (int i = 0; i < n % 5 && depth < 3; ++i) {
        if ((kind & 0x20) != 0) {
          list.push_back(Value(in, depth + 1));
        } else {
          list.push_back(json::array({Text(in), Text(in)}));
        }
      }
      return list;
    }
  }
}

void Drive(const Settings &accepted) {
  Settings settings = accepted;
  // Small frames keep every input quick; nothing else is changed.
  settings.width = std::clamp(settings.width, 16, 96);
  settings.height = std::clamp(settings.height, 16, 64);
  SessionOptions options;
  options.bundlePath = TITLEFX_FUZZ_BUNDLE;
  std::unique_ptr<Session> session;
  if (!Session::Open(options, settings, &session).ok()) return;
  std::unique_ptr<FrameWorker> worker;
  if (!session->NewWorker(&worker).ok()) return;
  (void)session->DrawPlaceholder(*worker);
  if (!session->Begin().ok()) return;
  const int32_t count = session->frameCount();
  for (int32_t f : {0, count / 2, count - 1}) (void)session->DrawFrame(*worker, f);
  (void)session->End();
}

}  // namespace

// The bundle stays loaded for the whole run: an instrumented library that came and went with
// every session would take its coverage counters with it.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dlopen(TITLEFX_FUZZ_BUNDLE, RTLD_NOW | RTLD_NODELETE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  titlefx_fuzz::ByteReader in(data, size);
  json layer = json::object();
  uint8_t keys;
  in.U8(keys);
  for (int i = 0; i < keys % 9; ++i) {
    uint8_t key;
    in.U8(key);
    std::string name = KeyFor(key);
    if (name == "input") continue;
    const titlefx::studio::SettingDef *def = titlefx::studio::FindSettingByKey(name);
    const bool text = def != nullptr && def->kind == titlefx::studio::SettingKind::kText;
    json value = Value(in, 0);
    if (def != nullptr && def->kind == titlefx::studio::SettingKind::kPairs && value.is_array()) {
      layer[name] = value;  // --pair TITLE SUBTITLE: any bytes
    } else {
      layer[name] = Reachable(value, text);
    }
  }
  Settings settings;
  if (!titlefx::studio::ApplySettingsLayer(layer, "fuzz.json", false, &settings).ok()) return 0;
  if (!titlefx::studio::CheckSettings(settings).ok()) return 0;
  settings.input.clear();
  Drive(settings);
  return 0;
}
