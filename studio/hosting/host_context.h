/*
 * host_context.h: the host side of one effect instance.
 *
 * A HostContext is what the call record's `instance` stands for: the title information the host
 * lends (built from the user's settings), the frame source behind GetFrame, the blocks the bundle
 * allocated through NewPtr, and the problems the callbacks found. One context serves one
 * instance for its whole life, from get information to end, on any number of threads at once;
 * everything here is safe to use from several threads.
 *
 * The per-call side (what one call on one thread has borrowed, and the thread's text engine) is
 * the CallScope of callbacks.h.
 */
#ifndef TITLEFX_STUDIO_HOST_CONTEXT_H
#define TITLEFX_STUDIO_HOST_CONTEXT_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bundle/host/host_records.h"
#include "studio/hosting/frame_source.h"
#include "studio/hosting/graphics_colour.h"
#include "studio/hosting/settings.h"

namespace titlefx::studio {

class HostContext {
 public:
  HostContext();
  ~HostContext();  // frees every block the bundle left allocated
  HostContext(const HostContext &) = delete;
  HostContext &operator=(const HostContext &) = delete;

  // The callback table to put in a call record.
  QNProcs *procs() { return &procs_; }

  // Builds the title information from the settings; `fontNumber` is the drawing layer's number
  // for the chosen font. Replace it only while no call is running.
  void SetTitleInfo(const Settings &settings, int16_t fontNumber);
  // The master copy: each GetTitleInfo lends a copy of it.
  const QNPluginTitleInfo &titleInfo() const { return info_; }
  QNPluginTitleInfo &mutableTitleInfo() { return info_; }

  void SetFrameSource(FrameSource *source) { source_ = source; }
  FrameSource *frameSource() const { return source_; }

  // How the pictures drawn on encode colour: the colours the bundle names are turned into it.
  void SetPictureColour(const PictureColour &colour) { pictureColour_ = colour; }
  Rgb8 Graphics(Rgb8 colour) const { return ToPictureColour(colour, pictureColour_); }
  const PictureColour &pictureColour() const { return pictureColour_; }

  // The bundle's heap blocks. Allocate answers null for a size below 0 or beyond kMaxBlock.
  static constexpr int32_t kMaxBlock = 64 << 20;
  Ptr Allocate(int32_t size, bool clear);
  bool Dispose(Ptr block);  // false (and nothing freed) for a block not allocated here
  size_t BlocksOutstanding() const;

  // Problems found while serving the bundle, in words for the user; taken once.
  void Report(const std::string &problem);
  std::vector<std::string> TakeReports();

 private:
  QNProcs procs_{};
  QNPluginTitleInfo info_{};
  std::vector<std::unique_ptr<char[]>> texts_;
  std::vector<QNPluginTitlePair> pairs_;
  FrameSource *source_ = nullptr;
  PictureColour pictureColour_;
  mutable std::mutex mutex_;
  std::unordered_map<Ptr, int32_t> blocks_;
  std::vector<std::string> reports_;
};

}  // namespace titlefx::studio

#endif
