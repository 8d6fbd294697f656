/*
 * scenario.h: what one fuzz input asks of the bundle, and how the bytes say it.
 *
 * An input is a Scenario followed by a tape. The Scenario fixes the style, the call record, the
 * frame buffer, two title informations (a host may change the title between calls) and a list
 * of operations (selectors, changes of the record between calls, the caller's current port).
 * The tape is the rest of the input: every host callback, in the order the bundle makes them,
 * reads how to answer from it (succeed, fail with a code, lend nothing, answer a hostile width
 * or box...). An exhausted tape reads zeros, and a zero always means "answer as a well-behaved
 * host would", so short inputs still reach the bundle's success paths.
 *
 * One template, Visit, walks every field in order for both directions: ByteReader fills a
 * Scenario from bytes (the fuzzer, the replay test), ByteWriter turns a Scenario into bytes (the
 * seed corpus), so the two can never disagree about the layout. Multi-byte values are
 * little-endian.
 */
#ifndef TITLEFX_FUZZ_SCENARIO_H
#define TITLEFX_FUZZ_SCENARIO_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace titlefx_fuzz {

// A float the host sends: `kind` picks a class, `payload` its value (see DecodeFloat).
struct FloatSpec {
  uint8_t kind = 0;
  uint32_t payload = 0;
};

enum FloatKind : uint8_t {
  kFloatRaw = 0,       // payload is the IEEE bits
  kFloatFraction = 1,  // (payload % 1001) / 1000: 0 to 1 in steps of 0.001
  kFloatNaN = 2,
  kFloatInfinity = 3,
  kFloatMinusInfinity = 4,
  kFloatNegative = 5,  // -(payload % 100001) / 1000
  kFloatHuge = 6,      // (payload % 1000 + 1) * 1e6, sign from payload's top bit
  kFloatTiny = 7,      // a denormal or tiny value from the payload
  kFloatKinds = 8
};

inline float DecodeFloat(uint8_t kind, uint32_t payload) {
  switch (kind % kFloatKinds) {
    case kFloatRaw: {
      float f;
      std::memcpy(&f, &payload, sizeof f);
      return f;
    }
    case kFloatFraction:
      return static_cast<float>(payload % 1001) / 1000.0f;
    case kFloatNaN:
      return std::nanf("");
    case kFloatInfinity:
      return INFINITY;
    case kFloatMinusInfinity:
      return -INFINITY;
    case kFloatNegative:
      return -static_cast<float>(payload % 100001) / 1000.0f;
    case kFloatHuge: {
      float f = static_cast<float>(payload % 1000 + 1) * 1e6f;
      return (payload & 0x80000000u) != 0 ? -f : f;
    }
    default: {  // kFloatTiny
      uint32_t bits = payload & 0x00FFFFFFu;  // denormals and the smallest normals
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
  }
}
inline float DecodeFloat(const FloatSpec &plan) { return DecodeFloat(plan.kind, plan.payload); }
inline FloatSpec Fraction(int thousandths) {
  return {kFloatFraction, static_cast<uint32_t>(thousandths)};
}

// A text of a pair.
struct TextSpec {
  uint8_t kind = 0;     // TextKind, modulo kTextKinds
  uint16_t length = 0;  // kTextRepeat: index into kRepeatLengths, or a raw length past it
  std::string bytes;    // the text, or the unit repeated; any bytes (invalid UTF-8 welcome)
};

enum TextKind : uint8_t {
  kTextGiven = 0,   // `bytes` as they stand (cut at a zero); a default word when empty
  kTextNull = 1,    // a null pointer
  kTextEmpty = 2,   // ""
  kTextRepeat = 3,  // `bytes` (or "W") repeated to a length of kRepeatLengths or `length`
  kTextKinds = 4
};

constexpr uint16_t kRepeatLengths[] = {255, 256, 1023, 1024, 5000, 1, 2, 254};
constexpr size_t kRepeatLengthCount = sizeof(kRepeatLengths) / sizeof(kRepeatLengths[0]);
// The longest text a scenario builds (a raw repeat length is capped here).
constexpr size_t kMaxTextLength = 6000;

struct PairSpec {
  TextSpec title;
  TextSpec subTitle;
};

// How the host lays out the pair list of a title information.
enum PairsLayout : uint8_t {
  kPairsExact = 0,  // exactly max(pairCount, 0) entries; a zero-length block when there are none
  kPairsNull = 1,   // a null pointer when pairCount is 0 or less, else exact
  kPairsLayouts = 2
};

// The longest pair list a scenario builds; pairCount is an int16_t, so this is every count.
constexpr int kMaxPairs = 32767;

struct InfoSpec {
  uint16_t foreColor[3] = {0xEA00, 0xEA00, 0xEA00};
  uint16_t shadowColor[3] = {0, 0, 0};
  uint8_t overBlack = 0;
  uint8_t tvSafe = 0;
  int16_t fontID = 0;
  FloatSpec speed = Fraction(500);
  int32_t duration = 0;
  uint8_t direction = 0;
  int16_t pairCount = 1;
  uint8_t pairsLayout = kPairsExact;
  std::vector<PairSpec> pairs;  // entry i of the list uses pairs[i % pairs.size()]; 1 to 4 specs
  int32_t blockLen = 0;
  FloatSpec fontSizeScale = Fraction(500);
  FloatSpec hangTime = Fraction(500);
  std::string fontName;
  FloatSpec sliderValue;
};

// The frame buffer the record names.
struct WorldSpec {
  uint8_t kind = 0;   // 0: a world of width x height at (left, top); 1: no world (null)
  uint8_t width = 0;  // 0 means 48
  uint8_t height = 0; // 0 means 32
  int8_t left = 0;
  int8_t top = 0;
};

// How frameRect relates to the frame buffer.
enum RectMode : uint8_t {
  kRectWorld = 0,   // the world's bounds
  kRectRaw = 1,     // `rect` as it stands, any values
  kRectOffset = 2,  // the world's bounds moved by (rect.left, rect.top) and grown by
                    // (rect.right, rect.bottom), in 16 bits
  kRectModes = 3
};

struct RecordSpec {
  int16_t interfaceVersion = 0;
  int32_t startFrame = 0;
  int32_t frameCount = 0;
  uint8_t proxyOnly = 0;
  uint8_t rectMode = kRectWorld;
  int16_t rect[4] = {0, 0, 0, 0};  // top, left, bottom, right
  // What the host left in the answer fields before any get-information call.
  int32_t bestThumbOffset = 0;
  int32_t speedFrames = 0;
  int32_t hangFrames = 0;
};

enum OpKind : uint8_t {
  kOpGetInfo = 0,
  kOpBegin = 1,
  kOpDraw = 2,           // renderFrame = arg
  kOpPlaceholder = 3,
  kOpEnd = 4,
  kOpSelector = 5,       // any selector byte (arg & 0xFF), through the same checks
  kOpNullRecord = 6,     // main(which, null)
  kOpSetStyle = 7,       // which = (int16_t)arg for the calls that follow
  kOpSetStartFrame = 8,  // startFrame = arg
  kOpSetFrameRect = 9,   // frameRect = (arg low, arg high, arg2 low, arg2 high)
  kOpSetProxyOnly = 10,  // proxyOnly = arg & 0xFF
  kOpSwitchInfo = 11,    // the host lends the other title information from now on
  kOpSetThumb = 12,      // getInfo.bestThumbOffset = arg
  kOpDrawRun = 13,       // draws frames arg, arg+1, ... (arg2 % 64 + 1 of them), as a render
  kOpKinds = 14
};

// The graphics world current when the host makes a call.
enum PortChoice : uint8_t {
  kPortCaller = 0,  // a world of the host's own (its window)
  kPortNone = 1,    // none
  kPortFrame = 2,   // the record's frame buffer already
  kPortChoices = 3
};

struct OpSpec {
  uint8_t kind = kOpGetInfo;
  uint8_t port = kPortCaller;
  int32_t arg = 0;
  int32_t arg2 = 0;
};

constexpr size_t kMaxOps = 48;

struct Scenario {
  uint8_t styleByte = 1;  // below 200: style 1 + styleByte % 8; otherwise `style` as it stands
  int16_t style = 0;
  RecordSpec record;
  WorldSpec world;
  InfoSpec info[2];
  std::vector<OpSpec> ops;
  std::string tape;  // the rest of the input

  short Which() const {
    return styleByte < 200 ? static_cast<short>(1 + styleByte % 8) : style;
  }
};

// Reads fields front to back; past the end every value is zero.
class ByteReader {
 public:
  ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  static constexpr bool kReading = true;

  void U8(uint8_t &v) { v = Next(); }
  void I8(int8_t &v) { v = static_cast<int8_t>(Next()); }
  void U16(uint16_t &v) {
    uint16_t lo = Next();
    uint16_t hi = Next();
    v = static_cast<uint16_t>(lo | (hi << 8));
  }
  void I16(int16_t &v) {
    uint16_t u;
    U16(u);
    v = static_cast<int16_t>(u);
  }
  void U32(uint32_t &v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      v |= static_cast<uint32_t>(Next()) << (8 * i);
    }
  }
  void I32(int32_t &v) {
    uint32_t u;
    U32(u);
    v = static_cast<int32_t>(u);
  }
  // A length byte (capped at maxLength), then that many bytes.
  void Bytes(std::string &s, size_t maxLength) {
    uint8_t n = Next();
    size_t length = n > maxLength ? maxLength : n;
    s.clear();
    for (size_t i = 0; i < length && pos_ < size_; ++i) {
      s.push_back(static_cast<char>(Next()));
    }
  }
  // A count byte taken modulo (max + 1) and raised to min.
  template <class T>
  void Count(std::vector<T> &v, size_t min, size_t max) {
    size_t n = Next() % (max + 1);
    v.resize(n < min ? min : n);
  }
  void Rest(std::string &s) {
    s.assign(reinterpret_cast<const char *>(data_ + pos_), size_ - pos_);
    pos_ = size_;
  }
  bool AtEnd() const { return pos_ >= size_; }

 private:
  uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

class ByteWriter {
 public:
  static constexpr bool kReading = false;

  void U8(uint8_t &v) { out_.push_back(static_cast<char>(v)); }
  void I8(int8_t &v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t &v) {
    out_.push_back(static_cast<char>(v & 0xFF));
    out_.push_back(static_cast<char>(v >> 8));
  }
  void I16(int16_t &v) {
    uint16_t u = static_cast<uint16_t>(v);
    U16(u);
  }
  void U32(uint32_t &v) {
    for (int i = 0; i < 4; ++i) {
      out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
  }
  void I32(int32_t &v) {
    uint32_t u = static_cast<uint32_t>(v);
    U32(u);
  }
  void Bytes(std::string &s, size_t maxLength) {
    size_t n = s.size() > maxLength ? maxLength : s.size();
    out_.push_back(static_cast<char>(n));
    out_.append(s, 0, n);
  }
  template <class T>
  void Count(std::vector<T> &v, size_t min, size_t max) {
    size_t n = v.size() < min ? min : (v.size() > max ? max : v.size());
    v.resize(n);
    out_.push_back(static_cast<char>(n));
  }
  void Rest(std::string &s) { out_ += s; }
  const std::string &bytes() const { return out_; }

 private:
  std::string out_;
};

template <class IO>
void VisitFloat(IO &io, FloatSpec &f) {
  io.U8(f.kind);
  io.U32(f.payload);
}

template <class IO>
void VisitText(IO &io, TextSpec &t) {
  io.U8(t.kind);
  io.U16(t.length);
  io.Bytes(t.bytes, 64);
}

template <class IO>
void VisitInfo(IO &io, InfoSpec &info) {
  for (uint16_t &c : info.foreColor) io.U16(c);
  for (uint16_t &c : info.shadowColor) io.U16(c);
  io.U8(info.overBlack);
  io.U8(info.tvSafe);
  io.I16(info.fontID);
  VisitFloat(io, info.speed);
  io.I32(info.duration);
  io.U8(info.direction);
  io.I16(info.pairCount);
  io.U8(info.pairsLayout);
  io.Count(info.pairs, 1, 4);
  for (PairSpec &p : info.pairs) {
    VisitText(io, p.title);
    VisitText(io, p.subTitle);
  }
  io.I32(info.blockLen);
  VisitFloat(io, info.fontSizeScale);
  VisitFloat(io, info.hangTime);
  io.Bytes(info.fontName, 255);
  VisitFloat(io, info.sliderValue);
}

template <class IO>
void Visit(IO &io, Scenario &s) {
  io.U8(s.styleByte);
  io.I16(s.style);
  RecordSpec &r = s.record;
  io.I16(r.interfaceVersion);
  io.I32(r.startFrame);
  io.I32(r.frameCount);
  io.U8(r.proxyOnly);
  io.U8(r.rectMode);
  for (int16_t &v : r.rect) io.I16(v);
  io.I32(r.bestThumbOffset);
  io.I32(r.speedFrames);
  io.I32(r.hangFrames);
  io.U8(s.world.kind);
  io.U8(s.world.width);
  io.U8(s.world.height);
  io.I8(s.world.left);
  io.I8(s.world.top);
  VisitInfo(io, s.info[0]);
  VisitInfo(io, s.info[1]);
  io.Count(s.ops, 0, kMaxOps);
  for (OpSpec &op : s.ops) {
    io.U8(op.kind);
    io.U8(op.port);
    io.I32(op.arg);
    io.I32(op.arg2);
  }
  io.Rest(s.tape);
}

inline Scenario DecodeScenario(const uint8_t *data, size_t size) {
  Scenario s;
  ByteReader reader(data, size);
  Visit(reader, s);
  return s;
}

inline std::string EncodeScenario(Scenario s) {
  ByteWriter writer;
  Visit(writer, s);
  return writer.bytes();
}

// The tape's answers, as the fuzzing host reads them (fuzz_host.cpp); the seed writer uses the
// same values to script failures.
enum TapeAnswer : uint8_t {
  kAnswerOK = 0,        // every callback: succeed as a well-behaved host would
  kAnswerFail = 1,      // fail with a code read next from the tape (0 there means -1)
  kAnswerNothing = 2,   // GetTitleInfo: 0 and no title information; GetFrame: 0 and no world;
                        // NewPtrClear: null; other callbacks: as kAnswerFail
  kAnswerDecoy = 3,     // GetTitleInfo: fail, yet leave a pointer to a poisoned block behind;
                        // GetFrame: succeed with a world of a size read from the tape;
                        // TextBounds: succeed with a box read from the tape;
                        // widths: a FloatSpec read from the tape
};

}  // namespace titlefx_fuzz

#endif
