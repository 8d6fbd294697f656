/*
 * carried_streams.h: what a whole-clip output keeps of the clip besides its picture and the
 * sound the title mixes: its further audio tracks, subtitle, data and timecode tracks,
 * attachments, chapters, and the container's and streams' metadata (creation time, location,
 * language, handler names). Packets are copied as they are, never decoded; each lands at the
 * same moment of the output as of the clip.
 *
 * What the output container cannot hold is left out with a one-line note naming it.
 */
#ifndef TITLEFX_STUDIO_CARRIED_STREAMS_H
#define TITLEFX_STUDIO_CARRIED_STREAMS_H

#include <functional>
#include <string>
#include <vector>

#include "studio/hosting/status.h"

extern "C" {
struct AVFormatContext;
struct AVPacket;
struct AVStream;
}

namespace titlefx::studio {

struct CarryOptions {
  std::string clip;            // the clip's path; empty: nothing is carried
  double startSeconds = 0;     // the clip's time that is the output's 0
  int videoStream = -1;        // the clip's streams the output makes anew
  int audioStream = -1;
  std::function<void(const std::string &)> note;
};

class CarriedStreams {
 public:
  CarriedStreams() = default;
  ~CarriedStreams();
  CarriedStreams(const CarriedStreams &) = delete;
  CarriedStreams &operator=(const CarriedStreams &) = delete;

  // Before `mux`'s header: opens the clip, adds an output stream for every track to carry,
  // copies the chapters and the metadata (the container's, and the made streams' from their
  // counterparts in the clip).
  // `opened`, when given, is the clip opened already (avformat_open_input), taken over: a clip
  // renamed over since is still read as it was.
  Status Open(const CarryOptions &options, AVFormatContext *mux, AVStream *videoOut, AVStream *audioOut,
              AVFormatContext *opened = nullptr);

  // Writes the carried packets that fall before `seconds` of the output (every one left with
  // `seconds` < 0), through the muxer's interleaving; call with the muxer to oneself.
  Status WriteUpTo(double seconds, AVFormatContext *mux);

  bool empty() const { return outputOf_.empty(); }

 private:
  AVFormatContext *clip_ = nullptr;
  AVPacket *pending_ = nullptr;  // read, not yet written
  bool ended_ = false;
  double startSeconds_ = 0;
  std::vector<int> outputOf_;    // the output stream of each clip stream, -1 for none
};

}  // namespace titlefx::studio

#endif
