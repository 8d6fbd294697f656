#include "studio/hosting/graphics_colour.h"

#include <algorithm>
#include <cmath>

namespace titlefx::studio {

namespace {

// Reference white for graphics, in cd/m² (ITU-R BT.2408).
constexpr double kGraphicsWhiteNits = 203.0;

// ST 2084's inverse EOTF: absolute light (a fraction of 10,000 cd/m²) to signal.
double PqSignal(double light) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(std::max(light, 0.0), m1);
  return std::pow((c1 + c2 * p) / (1 + c3 * p), m2);
}

// BT.2100's HLG constants and OETF: scene light (0 to 1) to signal.
constexpr double kHlgA = 0.17883277, kHlgB = 0.28466892, kHlgC = 0.55991073;

double HlgSignal(double light) {
  if (light <= 1.0 / 12) return std::sqrt(3 * std::max(light, 0.0));
  return kHlgA * std::log(12 * light - kHlgB) + kHlgC;
}

// The scene light HLG puts at 75 % of its signal: graphics white.
double HlgWhiteLight() { return (std::exp((0.75 - kHlgC) / kHlgA) + kHlgB) / 12; }

}  // namespace

Rgb8 ToPictureColour(Rgb8 colour, const PictureColour &picture) {
  if (!picture.highDynamicRange()) return colour;
  // Standard-range signal to light relative to its white (BT.1886's gamma 2.4).
  double rgb[3] = {std::pow(colour.r / 255.0, 2.4), std::pow(colour.g / 255.0, 2.4), std::pow(colour.b / 255.0, 2.4)};
  if (picture.primaries == PictureColour::kPrimariesBt2020) {
    // BT.709 primaries into BT.2020's (ITU-R BT.2087), in linear light.
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    rgb[0] = 0.6274 * r + 0.3293 * g + 0.0433 * b;
    rgb[1] = 0.0691 * r + 0.9195 * g + 0.0114 * b;
    rgb[2] = 0.0164 * r + 0.0880 * g + 0.8956 * b;
  }
  uint8_t out[3];
  for (int i = 0; i < 3; ++i) {
    const double signal = picture.transfer == PictureColour::kTransferPq
                              ? PqSignal(rgb[i] * kGraphicsWhiteNits / 10000.0)
                              : HlgSignal(rgb[i] * HlgWhiteLight());
    out[i] = static_cast<uint8_t>(std::lround(std::clamp(signal, 0.0, 1.0) * 255));
  }
  return {out[0], out[1], out[2]};
}

}  // namespace titlefx::studio
