// make_seeds.cpp: writes the seed corpus of the bundle's fuzzer (fuzz/corpus/seed-*).
//
//   titlefx_fuzz_seeds DIR
//
// Each seed is a Scenario (scenario.h) a host could really send: an editor's whole life of a
// title for every style, the placeholder, and then the hostile corners one at a time (failing
// callbacks, sliders that are NaN or huge, pair counts of any sign, long and broken texts, frame
// rectangles of any size), so that the fuzzer starts from every path and mutates from there.
// Seeds are written only when their bytes change, so rerunning this leaves git quiet.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/scenario.h"

namespace tf = titlefx_fuzz;

namespace {

tf::OpSpec Op(uint8_t kind, int32_t arg = 0, int32_t arg2 = 0, uint8_t port = tf::kPortCaller) {
  tf::OpSpec op;
  op.kind = kind;
  op.arg = arg;
  op.arg2 = arg2;
  op.port = port;
  return op;
}

tf::TextSpec Given(const std::string &bytes) { return {tf::kTextGiven, 0, bytes}; }
tf::TextSpec Null() { return {tf::kTextNull, 0, {}}; }
tf::TextSpec Empty() { return {tf::kTextEmpty, 0, {}}; }
// `lengthIndex` indexes kRepeatLengths (255, 256, 1023, 1024, 5000, ...).
tf::TextSpec Repeat(const std::string &unit, uint16_t lengthIndex) {
  return {tf::kTextRepeat, lengthIndex, unit};
}

// An editor's title: two pairs, sliders at 0.5 (150 frames a pair for centred styles).
tf::Scenario Base(int style) {
  tf::Scenario s;
  s.styleByte = static_cast<uint8_t>((style - 1) % 8);
  for (tf::InfoSpec &info : s.info) {
    info.pairCount = 2;
    info.pairs = {{Given("Hello"), Given("World")}, {Given("Second"), Given("pair")}};
  }
  s.info[1].pairs[0].title = Given("Changed");
  return s;
}

void Editor(tf::Scenario &s) {
  s.ops = {Op(tf::kOpGetInfo), Op(tf::kOpBegin), Op(tf::kOpDraw, 0), Op(tf::kOpDraw, 1),
           Op(tf::kOpDraw, 17), Op(tf::kOpDraw, 75), Op(tf::kOpDraw, 140), Op(tf::kOpDraw, 149),
           Op(tf::kOpDraw, 150), Op(tf::kOpDraw, 151), Op(tf::kOpDraw, 299), Op(tf::kOpDraw, 301),
           Op(tf::kOpEnd)};
}

std::string Tape(std::initializer_list<int> bytes) {
  std::string t;
  for (int b : bytes) t.push_back(static_cast<char>(b));
  return t;
}

struct Seed {
  std::string name;
  tf::Scenario scenario;
};

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  auto add = [&](std::string name, const tf::Scenario &s) { seeds.push_back({std::move(name), s}); };

  for (int style = 1; style <= 8; ++style) {
    tf::Scenario s = Base(style);
    Editor(s);
    add("editor-style" + std::to_string(style), s);

    tf::Scenario black = Base(style);
    Editor(black);
    black.info[0].overBlack = 1;
    black.info[0].tvSafe = 1;
    add("editor-overblack-tvsafe-style" + std::to_string(style), black);

    tf::Scenario still = Base(style);
    still.ops = {Op(tf::kOpGetInfo), Op(tf::kOpPlaceholder, 0, 0, tf::kPortNone)};
    add("placeholder-style" + std::to_string(style), still);
  }

  // Style numbers outside 1 to 8.
  for (int style : {0, -1, 9, 32767, -32768}) {
    tf::Scenario s = Base(2);
    s.styleByte = 200;
    s.style = static_cast<int16_t>(style);
    Editor(s);
    s.ops.push_back(Op(tf::kOpPlaceholder));
    add("style-" + std::to_string(style), s);
  }

  // A render of many frames in a row, over video, with the proxy switch flipped half way.
  {
    tf::Scenario s = Base(6);
    s.ops = {Op(tf::kOpGetInfo), Op(tf::kOpBegin), Op(tf::kOpDrawRun, 0, 63),
             Op(tf::kOpSetProxyOnly, 1), Op(tf::kOpDrawRun, 140, 20), Op(tf::kOpSwitchInfo),
             Op(tf::kOpDrawRun, 290, 20), Op(tf::kOpEnd)};
    add("render-run-style6", s);
  }

  // Callbacks failing one kind at a time, in an editor's sequence.
  struct Failure {
    const char *name;
    std::string tape;
  };
  const Failure failures[] = {
      {"getinfo-fails", Tape({tf::kAnswerFail, 0x9C, 0xFF, 0xFF, 0xFF})},
      {"getinfo-lends-nothing", Tape({tf::kAnswerNothing})},
      {"getinfo-decoy", Tape({tf::kAnswerDecoy, 7, 0, 0, 0})},
      {"release-fails", Tape({0, tf::kAnswerFail, 5, 0, 0, 0})},
      {"newptr-null", Tape({0, 0, tf::kAnswerNothing})},
      {"begin-getinfo-fails", Tape({0, 0, 0, tf::kAnswerFail, 3, 0, 0, 0})},
      {"everything-fails", std::string(64, static_cast<char>(tf::kAnswerFail))},
      {"everything-nothing", std::string(64, static_cast<char>(tf::kAnswerNothing))},
      {"everything-decoy", std::string(256, static_cast<char>(tf::kAnswerDecoy))},
  };
  for (const Failure &f : failures) {
    for (int style : {2, 8}) {
      tf::Scenario s = Base(style);
      Editor(s);
      s.tape = f.tape;
      add(std::string(f.name) + "-style" + std::to_string(style), s);
    }
  }
  // Draw-time failures: GetTitleInfo, then widths and boxes, then the frame.
  {
    tf::Scenario s = Base(2);
    s.ops = {Op(tf::kOpBegin), Op(tf::kOpDraw, 75)};
    // begin: NewPtrClear, GetTitleInfo, ReleaseTitleInfo; draw: GetTitleInfo, strlen/strcpy...,
    // then a GetFrame that fails.
    s.tape = Tape({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, tf::kAnswerFail, 1, 0, 0, 0});
    add("draw-late-failure-style2", s);
    tf::Scenario lower = Base(4);
    lower.ops = s.ops;
    lower.tape = Tape({0, 0, 0, 0, tf::kAnswerDecoy, 0x00, 0x80, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0x7F});
    add("textbounds-extreme-style4", lower);
  }

  // Hostile slider values.
  struct Sliders {
    const char *name;
    tf::FloatSpec speed, hang, size;
  };
  const Sliders sliders[] = {
      {"nan", {tf::kFloatNaN, 0}, {tf::kFloatNaN, 0}, {tf::kFloatNaN, 0}},
      {"infinity", {tf::kFloatInfinity, 0}, {tf::kFloatInfinity, 0}, {tf::kFloatInfinity, 0}},
      {"minus-infinity", {tf::kFloatMinusInfinity, 0}, {tf::kFloatMinusInfinity, 0},
       {tf::kFloatMinusInfinity, 0}},
      {"negative", {tf::kFloatNegative, 500}, {tf::kFloatNegative, 2000}, {tf::kFloatNegative, 700}},
      {"huge", {tf::kFloatHuge, 999}, {tf::kFloatHuge, 5}, {tf::kFloatHuge, 999}},
      {"tiny", {tf::kFloatTiny, 1}, {tf::kFloatTiny, 0x7FFFFF}, {tf::kFloatTiny, 3}},
      {"wrap16", tf::Fraction(1000), {tf::kFloatRaw, 0x44800000u /* 1024 */}, tf::Fraction(1000)},
      {"zero-duration", {tf::kFloatNegative, 200}, {tf::kFloatNegative, 72}, tf::Fraction(0)},
  };
  for (const Sliders &sl : sliders) {
    for (int style : {1, 4, 7, 8}) {
      tf::Scenario s = Base(style);
      Editor(s);
      s.ops.insert(s.ops.end() - 1, Op(tf::kOpPlaceholder));
      s.info[0].speed = sl.speed;
      s.info[0].hangTime = sl.hang;
      s.info[0].fontSizeScale = sl.size;
      add(std::string("sliders-") + sl.name + "-style" + std::to_string(style), s);
    }
  }

  // Pair counts of any sign and size, with frames far along.
  for (int count : {0, -1, -32768, 1, 3, 32767}) {
    for (int style : {3, 8}) {
      tf::Scenario s = Base(style);
      s.info[0].pairCount = static_cast<int16_t>(count);
      s.info[0].pairsLayout = count <= 0 ? tf::kPairsNull : tf::kPairsExact;
      s.ops = {Op(tf::kOpGetInfo), Op(tf::kOpBegin), Op(tf::kOpDraw, 0),
               Op(tf::kOpDraw, 151), Op(tf::kOpDraw, 32767 * 150), Op(tf::kOpDraw, 2147483647),
               Op(tf::kOpDraw, -2147483647 - 1), Op(tf::kOpPlaceholder), Op(tf::kOpEnd)};
      add("pairs" + std::to_string(count) + "-style" + std::to_string(style), s);
    }
  }
  {
    tf::Scenario s = Base(5);
    s.info[0].pairCount = 0;
    s.info[0].pairsLayout = tf::kPairsExact;  // a zero-length list, not null
    Editor(s);
    add("pairs0-zero-length-list-style5", s);
  }

  // Texts: null, empty, long, exactly at the buffer's edges, broken UTF-8.
  struct Texts {
    const char *name;
    tf::TextSpec title, subTitle;
  };
  const Texts texts[] = {
      {"null-title", Null(), Given("only the subtitle")},
      {"null-both", Null(), Null()},
      {"empty-both", Empty(), Empty()},
      {"len255-256", Repeat("a", 0), Repeat("b", 1)},
      {"len1023-1024", Repeat("c", 2), Repeat("d", 3)},
      {"len5000", Repeat("long ", 4), Repeat("\xF0\x9F\x98\x80", 4)},
      {"invalid-utf8", Given("\xC3\x28\xA0\xA1\xE2\x28\xA1\xF0\x28\x8C\xBC\xFF\xFE"),
       Given("\xED\xA0\x80 cut \xE2\x82")},
      {"rtl-and-accents", Given("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"), Given("Cr\xC3\xA8" "me br\xC3\xBB" "l\xC3\xA9" "e")},
  };
  for (const Texts &t : texts) {
    for (int style : {2, 4, 6, 8}) {
      tf::Scenario s = Base(style);
      s.info[0].pairs[0] = {t.title, t.subTitle};
      s.info[0].pairs[1] = {t.subTitle, t.title};
      Editor(s);
      s.ops.insert(s.ops.end() - 1, Op(tf::kOpPlaceholder));
      add(std::string("texts-") + t.name + "-style" + std::to_string(style), s);
    }
  }

  // Frame rectangles and frame buffers of any size and sign.
  struct Frames {
    const char *name;
    uint8_t rectMode;
    int16_t rect[4];
    tf::WorldSpec world;
  };
  const Frames frames[] = {
      {"rect-empty", tf::kRectRaw, {0, 0, 0, 0}, {}},
      {"rect-inverted", tf::kRectRaw, {40, 60, -40, -60}, {}},
      {"rect-huge", tf::kRectRaw, {-32768, -32768, 32767, 32767}, {}},
      {"rect-far-outside", tf::kRectRaw, {30000, 30000, 30100, 30200}, {}},
      {"rect-one-pixel", tf::kRectRaw, {5, 5, 6, 6}, {}},
      {"rect-offset-grown", tf::kRectOffset, {-10, 20, 300, 500}, {}},
      {"world-offset-origin", tf::kRectWorld, {0, 0, 0, 0}, {0, 30, 20, -50, 77}},
      {"world-null", tf::kRectRaw, {0, 0, 480, 720}, {1, 0, 0, 0, 0}},
      {"world-1x1", tf::kRectWorld, {0, 0, 0, 0}, {0, 1, 1, 0, 0}},
      {"frame-wider-than-16-bits", tf::kRectRaw, {0, -30000, 10, 30000}, {}},
  };
  for (const Frames &f : frames) {
    for (int style : {1, 8}) {
      tf::Scenario s = Base(style);
      s.record.rectMode = f.rectMode;
      for (int i = 0; i < 4; ++i) s.record.rect[i] = f.rect[i];
      s.world = f.world;
      Editor(s);
      s.ops.insert(s.ops.end() - 1, Op(tf::kOpPlaceholder));
      add(std::string("frames-") + f.name + "-style" + std::to_string(style), s);
    }
  }

  // Frames before the effect's start (a host may number them so), with fades of either sign: the
  // opacity handed to DrawText must stay within 0 to 255.
  {
    tf::Scenario s = Base(2);
    s.ops = {Op(tf::kOpBegin), Op(tf::kOpDraw, -1), Op(tf::kOpDraw, -5), Op(tf::kOpDraw, -1000),
             Op(tf::kOpDraw, -2147483647 - 1), Op(tf::kOpEnd)};
    add("opacity-negative-frames-style2", s);
    tf::Scenario negative = s;
    negative.info[0].speed = {tf::kFloatNegative, 500};  // fades of -15 frames
    negative.info[0].hangTime = tf::Fraction(1000);
    negative.ops = {Op(tf::kOpBegin), Op(tf::kOpDraw, -20), Op(tf::kOpDraw, -16), Op(tf::kOpEnd)};
    add("opacity-negative-fade-style2", negative);
  }

  // Lent video frames of odd sizes, origins and volumes.
  {
    tf::Scenario s = Base(2);
    s.ops = {Op(tf::kOpBegin), Op(tf::kOpDraw, 40), Op(tf::kOpDraw, 41), Op(tf::kOpEnd)};
    std::string tape;
    // The first draw's GetFrame answers a 7x250 world at (-100, 90), volume 255; the second a
    // null world. The zeros before each stand for the callbacks that come first.
    tape += std::string(14, '\0');
    tape += Tape({tf::kAnswerDecoy, 7, 250, 0x9C, 90, 0xFF, 0x00});
    s.tape = tape;
    add("video-odd-frame-style2", s);
  }

  // Hosts that call out of order: draws and ends with no begin, begins twice, a placeholder
  // while an instance is live, selectors the bundle does not answer, a null record.
  {
    tf::Scenario s = Base(7);
    s.ops = {Op(tf::kOpDraw, 10), Op(tf::kOpEnd), Op(tf::kOpEnd), Op(tf::kOpBegin),
             Op(tf::kOpBegin), Op(tf::kOpPlaceholder), Op(tf::kOpDraw, 10, 0, tf::kPortFrame),
             Op(tf::kOpSelector, 0), Op(tf::kOpSelector, 3), Op(tf::kOpSelector, 4),
             Op(tf::kOpSelector, 7), Op(tf::kOpSelector, 9), Op(tf::kOpSelector, 255),
             Op(tf::kOpNullRecord), Op(tf::kOpSetThumb, -5), Op(tf::kOpPlaceholder),
             Op(tf::kOpSetStartFrame, 2147483647), Op(tf::kOpDraw, 2147483647),
             Op(tf::kOpSetFrameRect, static_cast<int32_t>(0x80008000u), 0x7FFF7FFF),
             Op(tf::kOpDraw, 3), Op(tf::kOpSetStyle, 4), Op(tf::kOpDraw, 3), Op(tf::kOpEnd)};
    s.record.bestThumbOffset = 2147483647;
    s.record.speedFrames = 2147483647;
    s.record.hangFrames = -2147483647 - 1;
    add("out-of-order", s);
    tf::Scenario info8 = Base(8);
    info8.record = s.record;
    info8.info[0].pairCount = 32767;
    info8.info[0].speed = {tf::kFloatHuge, 999};
    info8.ops = {Op(tf::kOpGetInfo), Op(tf::kOpPlaceholder)};
    add("getinfo-overflowing-products-style8", info8);
  }
  return seeds;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: titlefx_fuzz_seeds DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  int written = 0;
  std::vector<Seed> seeds = Seeds();
  for (Seed &seed : seeds) {
    std::string bytes = tf::EncodeScenario(seed.scenario);
    std::string path = dir + "/seed-" + seed.name;
    std::ifstream in(path, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in && old == bytes) continue;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "titlefx_fuzz_seeds: cannot write %s\n", path.c_str());
      return 1;
    }
    ++written;
  }
  std::printf("%zu seeds, %d written to %s\n", seeds.size(), written, dir.c_str());
  return 0;
}
