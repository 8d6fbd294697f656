/*
 * Cuts H.264 packets into NAL units, reads a few parameter-set fields, and takes apart and
 * rebuilds the avcC record. SplitNalUnits gives views into the caller's buffer, which has to
 * outlive them, while ParseAvcConfig and the writers copy bytes into vectors of their own. The
 * parameter-set parsers share BitReader, whose ok() turns false at the first read past the end and
 * stays so; they test it before giving results. ParseSps, ParsePpsIds and ParseAvcConfig leave
 * their outputs untouched on failure.
 */
#include "studio/media/h264_syntax.h"

#include <algorithm>
#include <cstring>

namespace titlefx::studio {

namespace {

// Bits of a NAL unit's payload, with the emulation-prevention bytes taken out.
class BitReader {
 public:
  BitReader(const uint8_t *data, size_t size) {
    rbsp_.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
      // After two zeros a 3 is only stuffing: 00 00 03 01 is kept as 00 00 01. The count restarts,
      // so zeros after the 3 are counted afresh.
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(data[i]);
    }
  }
  bool ok() const { return ok_; }
  uint32_t Bit() {
    if (pos_ >= rbsp_.size() * 8) {
      ok_ = false;
      return 0;
    }
    const uint32_t bit = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return bit;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  // Exp-Golomb: count the zeros before the first 1, then read as many bits again. 00101 has two
  // zeros, so the value is 3 plus the bits 01, which is 4. More than 31 zeros would not fit 32
  // bits and counts as failure.
  uint32_t Ue() {
    int zeros = 0;
    while (ok_ && Bit() == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (!ok_) return 0;
    return ((1u << zeros) - 1) + Bits(zeros);
  }
  // Codes alternate in sign: 1, 2, 3, 4 give 1, -1, 2, -2.
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  std::vector<uint8_t> rbsp_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// The values are thrown away; the list is walked only to find where it ends. Once next becomes 0
// no more deltas are stored: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, and the other
// rounds read nothing.
void SkipScalingList(BitReader &r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && r.ok(); ++j) {
    if (next != 0) next = (last + r.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

}  // namespace

bool SplitNalUnits(const uint8_t *data, size_t size, int lengthSize, std::vector<NalUnit> *out) {
  out->clear();
  if (data == nullptr) return size == 0;
  if (lengthSize >= 1 && lengthSize <= 4) {
    size_t at = 0;
    while (at < size) {
      // at never passes size, so the subtraction cannot wrap.
      if (size - at < static_cast<size_t>(lengthSize)) return false;
      size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + i];
      at += static_cast<size_t>(lengthSize);
      if (length == 0 || length > size - at) return false;
      out->push_back({data[at] & 0x1F, data + at, length});
      at += length;
    }
    return true;
  }
  // Start codes: 00 00 01 (or 00 00 00 01) before each unit.
  size_t i = 0;
  auto findStart = [&](size_t from) {
    for (size_t k = from; k + 2 < size; ++k) {
      if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) return k;
    }
    return size;
  };
  i = findStart(0);
  if (i == size) return false;
  while (i < size) {
    const size_t begin = i + 3;
    // In 00 00 01 67 42 00 00 00 01 68 the next start is found at offset 6, and trimming the zero
    // at offset 5 leaves the unit 67 42.
    size_t next = findStart(begin);
    size_t end = next;
    while (end > begin && data[end - 1] == 0) --end;  // trailing zeros belong to the next start code
    if (end > begin) out->push_back({data[begin] & 0x1F, data + begin, end - begin});
    i = next;
  }
  return true;
}

bool ParseSps(const uint8_t *nal, size_t size, SpsFields *out) {
  if (nal == nullptr || size < 4 || (nal[0] & 0x1F) != 7) return false;
  BitReader r(nal + 1, size - 1);
  SpsFields s;
  s.profile = static_cast<int>(r.Bits(8));
  s.constraints = static_cast<int>(r.Bits(8));
  s.level = static_cast<int>(r.Bits(8));
  s.id = static_cast<int>(r.Ue());
  static const int kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  // Only these profiles store the chroma format and bit depths; for the others SpsFields keeps its
  // defaults, 4:2:0 at 8 bits.
  if (std::find(std::begin(kHigh), std::end(kHigh), s.profile) != std::end(kHigh)) {
    s.chromaFormat = static_cast<int>(r.Ue());
    if (s.chromaFormat == 3) r.Bit();  // separate_colour_plane_flag
    s.bitDepthLuma = 8 + static_cast<int>(r.Ue());
    s.bitDepthChroma = 8 + static_cast<int>(r.Ue());
    r.Bit();  // qpprime_y_zero_transform_bypass_flag
    if (r.Bit()) {
      // Six 4x4 lists of 16 entries come first, then 8x8 lists of 64: two of them, or six for
      // chroma format 3.
      for (int i = 0; i < (s.chromaFormat != 3 ? 8 : 12) && r.ok(); ++i) {
        if (r.Bit()) SkipScalingList(r, i < 6 ? 16 : 64);
      }
    }
  }
  // The fields from here to frameMbsOnly are read mainly to get past them: their lengths vary, so
  // its position is not known beforehand.
  r.Ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = r.Ue();
  if (pocType == 0) {
    r.Ue();
  } else if (pocType == 1) {
    r.Bit();
    r.Se();
    r.Se();
    const uint32_t cycle = r.Ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && r.ok(); ++i) r.Se();
  }
  r.Ue();   // max_num_ref_frames
  r.Bit();  // gaps_in_frame_num_value_allowed_flag
  r.Ue();   // pic_width_in_mbs_minus1
  r.Ue();   // pic_height_in_map_units_minus1
  s.frameMbsOnly = r.Bit() != 0;
  if (!r.ok() || s.id > 31) return false;
  *out = s;
  return true;
}

bool ParsePpsIds(const uint8_t *nal, size_t size, int *ppsId, int *spsId) {
  if (nal == nullptr || size < 2 || (nal[0] & 0x1F) != 8) return false;
  BitReader r(nal + 1, size - 1);
  const uint32_t pps = r.Ue();
  const uint32_t sps = r.Ue();
  if (!r.ok() || pps > 255 || sps > 31) return false;
  *ppsId = static_cast<int>(pps);
  *spsId = static_cast<int>(sps);
  return true;
}

bool ParseAvcConfig(const uint8_t *data, size_t size, AvcConfig *out) {
  if (data == nullptr || size < 7 || data[0] != 1) return false;
  AvcConfig c;
  c.profile = data[1];
  c.compatibility = data[2];
  c.level = data[3];
  c.lengthSize = (data[4] & 3) + 1;
  size_t at = 5;
  auto readList = [&](int count, std::vector<Bytes> *list) {
    for (int i = 0; i < count; ++i) {
      if (size - at < 2) return false;
      const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
      at += 2;
      if (length == 0 || length > size - at) return false;
      list->emplace_back(data + at, data + at + length);
      at += length;
    }
    return true;
  };
  if (!readList(data[at++] & 0x1F, &c.sps)) return false;
  if (at >= size) return false;
  if (!readList(data[at++], &c.pps)) return false;
  c.tail.assign(data + at, data + size);
  *out = std::move(c);
  return true;
}

Bytes WriteAvcConfig(const AvcConfig &config) {
  // The reserved bits are set to 1: a length size of 4 gives 0xFF and one SPS gives 0xE1. The
  // record has five bits for the SPS count, eight for the PPS count and sixteen for a unit's
  // length.
  Bytes b = {1, static_cast<uint8_t>(config.profile), static_cast<uint8_t>(config.compatibility),
             static_cast<uint8_t>(config.level), static_cast<uint8_t>(0xFC | ((config.lengthSize - 1) & 3)),
             static_cast<uint8_t>(0xE0 | (config.sps.size() & 0x1F))};
  auto writeList = [&](const std::vector<Bytes> &list) {
    for (const Bytes &unit : list) {
      b.push_back(static_cast<uint8_t>(unit.size() >> 8));
      b.push_back(static_cast<uint8_t>(unit.size()));
      b.insert(b.end(), unit.begin(), unit.end());
    }
  };
  writeList(config.sps);
  b.push_back(static_cast<uint8_t>(config.pps.size()));
  writeList(config.pps);
  b.insert(b.end(), config.tail.begin(), config.tail.end());
  return b;
}

Bytes LengthPrefixed(const std::vector<Bytes> &units, int lengthSize) {
  const int n = lengthSize >= 1 && lengthSize <= 4 ? lengthSize : 4;
  Bytes b;
  for (const Bytes &unit : units) {
    // Highest byte first: a unit of 300 bytes with two-byte lengths starts 01 2C.
    for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(unit.size() >> (8 * i)));
    b.insert(b.end(), unit.begin(), unit.end());
  }
  return b;
}

std::string X264OptionsOf(const uint8_t *data, size_t size, int lengthSize) {
  std::vector<NalUnit> units;
  if (!SplitNalUnits(data, size, lengthSize, &units)) return {};
  static const char kMark[] = "options: ";
  for (const NalUnit &u : units) {
    if (u.type != 6) continue;
    const char *begin = reinterpret_cast<const char *>(u.data);
    const char *end = begin + u.size;
    // Only the mark's characters are matched, without its closing NUL. The text then runs to the
    // next zero byte or, lacking one, to the unit's end.
    const char *found = std::search(begin, end, kMark, kMark + sizeof kMark - 1);
    if (found == end) continue;
    const char *from = found + sizeof kMark - 1;
    const char *to = std::find(from, end, '\0');
    return std::string(from, to);
  }
  return {};
}

}  // namespace titlefx::studio
