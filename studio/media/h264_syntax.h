/*
 * h264_syntax.h: the little of H.264's syntax that splicing a stream needs: its NAL units in a
 * packet (length-prefixed, as MP4 and Matroska hold them, or with start codes, as MPEG-TS does),
 * the parameter sets' ids and the fields of a sequence parameter set that a spliced span must
 * share with the clip, and the avcC record that lists a stream's parameter sets.
 *
 * Everything reads bytes that come from outside: a field that runs past its bytes answers false
 * (or an empty result), never reads past them.
 */
#ifndef TITLEFX_STUDIO_H264_SYNTAX_H
#define TITLEFX_STUDIO_H264_SYNTAX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace titlefx::studio {

using Bytes = std::vector<uint8_t>;

struct NalUnit {
  int type = 0;               // nal_unit_type
  const uint8_t *data = nullptr;  // from the NAL header on
  size_t size = 0;
};

// The NAL units of a packet. `lengthSize` 1 to 4: length-prefixed; 0: start codes. False when the
// packet does not parse that way.
bool SplitNalUnits(const uint8_t *data, size_t size, int lengthSize, std::vector<NalUnit> *out);

struct SpsFields {
  int profile = 0;       // profile_idc
  int constraints = 0;   // the constraint_set flags byte
  int level = 0;         // level_idc
  int id = 0;            // seq_parameter_set_id
  int chromaFormat = 1;  // chroma_format_idc
  int bitDepthLuma = 8;
  int bitDepthChroma = 8;
  bool frameMbsOnly = true;  // false: field or MBAFF coding
};
// The fields of a sequence parameter set (the NAL unit with its header byte).
bool ParseSps(const uint8_t *nal, size_t size, SpsFields *out);
// A picture parameter set's own id and the id of the SPS it refers to.
bool ParsePpsIds(const uint8_t *nal, size_t size, int *ppsId, int *spsId);

struct AvcConfig {
  int profile = 0, compatibility = 0, level = 0;
  int lengthSize = 4;
  std::vector<Bytes> sps, pps;
  Bytes tail;  // what follows the PPS list (the high profiles' chroma and depth bytes), as it was
};
// An avcC record (an MP4 or Matroska stream's extradata starting with 1).
bool ParseAvcConfig(const uint8_t *data, size_t size, AvcConfig *out);
Bytes WriteAvcConfig(const AvcConfig &config);

// A packet's NAL units written with `lengthSize`-byte lengths (4 when 0).
Bytes LengthPrefixed(const std::vector<Bytes> &units, int lengthSize);

// The options libx264 writes into its stream (its "x264 - core ... options: ..." SEI), as
// "name=value" pairs separated by spaces; empty when the packet holds none.
std::string X264OptionsOf(const uint8_t *data, size_t size, int lengthSize);

}  // namespace titlefx::studio

#endif
