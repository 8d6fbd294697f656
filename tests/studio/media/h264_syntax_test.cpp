// The H.264 syntax a partial re-encode reads: NAL units in both framings, the fields of a
// sequence parameter set libx264 wrote, the ids of a picture parameter set, the avcC record
// read and written again, libx264's options from its SEI, and bytes cut short or made up that
// answer false rather than reading past their end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/media/h264_syntax.h"

namespace titlefx::studio {
namespace {

Bytes Hex(const std::string &hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// libx264's avcC of a 320x240 High profile clip: one SPS (with an emulation-prevention byte),
// one PPS, then the High profile's chroma and depth bytes.
const Bytes kAvcC = Hex(
    "0164000dffe100196764000dacd94141fb0110000003001000000303c0f142996001000668eae3cb22c0fdf8f800");

TEST(H264Syntax, ReadsTheAvcRecordAndWritesItAgainAsItWas) {
  AvcConfig c;
  ASSERT_TRUE(ParseAvcConfig(kAvcC.data(), kAvcC.size(), &c));
  EXPECT_EQ(c.profile, 100);
  EXPECT_EQ(c.level, 13);
  EXPECT_EQ(c.lengthSize, 4);
  ASSERT_EQ(c.sps.size(), 1u);
  ASSERT_EQ(c.pps.size(), 1u);
  EXPECT_EQ(c.tail, Hex("fdf8f800"));
  EXPECT_EQ(WriteAvcConfig(c), kAvcC);

  // A second SPS and PPS, listed after the first.
  AvcConfig two = c;
  two.sps.push_back(Hex("6764000dacd9"));
  two.pps.push_back(Hex("68ebe3cb"));
  AvcConfig back;
  const Bytes written = WriteAvcConfig(two);
  ASSERT_TRUE(ParseAvcConfig(written.data(), written.size(), &back));
  EXPECT_EQ(back.sps, two.sps);
  EXPECT_EQ(back.pps, two.pps);
  EXPECT_EQ(back.tail, c.tail);
}

TEST(H264Syntax, ReadsTheFieldsASpliceMustShare) {
  AvcConfig c;
  ASSERT_TRUE(ParseAvcConfig(kAvcC.data(), kAvcC.size(), &c));
  SpsFields sps;
  ASSERT_TRUE(ParseSps(c.sps[0].data(), c.sps[0].size(), &sps));
  EXPECT_EQ(sps.profile, 100);
  EXPECT_EQ(sps.level, 13);
  EXPECT_EQ(sps.id, 0);
  EXPECT_EQ(sps.chromaFormat, 1);
  EXPECT_EQ(sps.bitDepthLuma, 8);
  EXPECT_EQ(sps.bitDepthChroma, 8);
  EXPECT_TRUE(sps.frameMbsOnly);
  int ppsId = -1, spsId = -1;
  ASSERT_TRUE(ParsePpsIds(c.pps[0].data(), c.pps[0].size(), &ppsId, &spsId));
  EXPECT_EQ(ppsId, 0);
  EXPECT_EQ(spsId, 0);
  // ue(v) 3 then ue(v) 3: "00100" "00100" -> 0010 0001 00..
  const Bytes pps = Hex("682100");
  ASSERT_TRUE(ParsePpsIds(pps.data(), pps.size(), &ppsId, &spsId));
  EXPECT_EQ(ppsId, 3);
  EXPECT_EQ(spsId, 3);
}

TEST(H264Syntax, SplitsPacketsOfEitherFraming) {
  const Bytes prefixed = LengthPrefixed({Hex("0601ff"), Hex("65aabb")}, 4);
  EXPECT_EQ(prefixed, Hex("000000030601ff0000000365aabb"));
  std::vector<NalUnit> units;
  ASSERT_TRUE(SplitNalUnits(prefixed.data(), prefixed.size(), 4, &units));
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].type, 6);
  EXPECT_EQ(units[1].type, 5);
  EXPECT_EQ(units[1].size, 3u);

  const Bytes annexB = Hex("0000000167640d000001688e0000016588");
  ASSERT_TRUE(SplitNalUnits(annexB.data(), annexB.size(), 0, &units));
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].type, 7);
  EXPECT_EQ(units[0].size, 3u);  // the next start code's leading zero is not part of it
  EXPECT_EQ(units[1].type, 8);
  EXPECT_EQ(units[2].type, 5);
}

TEST(H264Syntax, BytesCutShortOrMadeUpAnswerFalse) {
  std::vector<NalUnit> units;
  const Bytes longer = Hex("0000000a6588");  // says ten bytes, holds two
  EXPECT_FALSE(SplitNalUnits(longer.data(), longer.size(), 4, &units));
  const Bytes noStart = Hex("6588");
  EXPECT_FALSE(SplitNalUnits(noStart.data(), noStart.size(), 0, &units));
  for (size_t cut = 0; cut + 4 < kAvcC.size(); ++cut) {  // the tail after the lists may be absent
    AvcConfig c;
    EXPECT_FALSE(ParseAvcConfig(kAvcC.data(), cut, &c)) << cut;
  }
  SpsFields sps;
  const Bytes shortSps = Hex("6764000d");
  EXPECT_FALSE(ParseSps(shortSps.data(), shortSps.size(), &sps));
  const Bytes notSps = Hex("6864000dacd9");
  EXPECT_FALSE(ParseSps(notSps.data(), notSps.size(), &sps));
  int a = 0, b = 0;
  const Bytes zeros = Hex("6800000000");
  EXPECT_FALSE(ParsePpsIds(zeros.data(), zeros.size(), &a, &b));
}

TEST(H264Syntax, FindsLibx264sOptions) {
  std::string sei = "\x06\x05\x20" + std::string(16, 'u') + "x264 - core 164 - options: cabac=1 bframes=3 b_pyramid=2";
  sei.push_back('\0');
  const Bytes unit(sei.begin(), sei.end());
  const Bytes packet = LengthPrefixed({unit, Hex("6588")}, 4);
  EXPECT_EQ(X264OptionsOf(packet.data(), packet.size(), 4), "cabac=1 bframes=3 b_pyramid=2");
  const Bytes plain = LengthPrefixed({Hex("6588")}, 4);
  EXPECT_EQ(X264OptionsOf(plain.data(), plain.size(), 4), "");
}

}  // namespace
}  // namespace titlefx::studio
