// The reference host's settings layer, as any host or adapter builds it from what its user typed:
// whatever the values (of the wrong type, holding bytes that are not UTF-8), every refusal is a
// Status with a message, never an exception out of the host's own interface.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "studio/hosting/settings.h"

namespace {

using nlohmann::json;
using titlefx::studio::ApplySettingsLayer;
using titlefx::studio::Settings;
using titlefx::studio::Status;

TEST(SettingsInput, RefusalsOfAnyValueAreStatusesNeverExceptions) {
  const std::string broken = "\x82\xC3\x28 \xFF";  // not UTF-8
  const json values[] = {json(broken), json::array({broken}), json::array({json::array({broken, 1})}),
                         json::object({{"x", broken}}), json(nullptr), json(-1e300)};
  for (int i = 0; i < titlefx::studio::kSettingsCount; ++i) {
    const char *key = titlefx::studio::kSettingsTable[i].key;
    for (const json &value : values) {
      SCOPED_TRACE(std::string(key) + " = a " + value.type_name());
      Settings settings;
      json layer = json::object();
      layer[key] = value;
      Status status;
      EXPECT_NO_THROW(status = ApplySettingsLayer(layer, "the test", false, &settings));
      if (!status.ok()) {
        EXPECT_FALSE(status.message.empty());
      }
    }
  }
}

}  // namespace
