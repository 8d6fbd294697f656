// A small GStreamer program for the frei0r adapter's tests: black video through
// frei0r-filter-titlefx into a sink that writes every frame as raw RGBA, optionally after a
// flushing seek, and optionally with one property of the filter changed while the pipeline plays.
//
// titlefx_frei0r_gst_run OUT.rgba WIDTH HEIGHT FRAMES "PROPERTIES" [seek=FRAME] [set=AFTER:NAME:VALUE]
//                        [ready=AFTER:NAME:TEXT]
//
// PROPERTIES are the filter's, as gst-launch-1.0 writes them (style=2 title=Hello). FRAMES frames
// are written (from the seek's frame on, with seek=). set= changes the filter's property NAME to
// VALUE from the sink's thread once AFTER frames have been written, so that the frame
// after them is the first drawn with it: no queue stands between the source and the sink, so each
// frame passes the filter and reaches the sink before the next is made. ready= stops the pipeline
// (READY) once AFTER frames have been written, sets the string property NAME to TEXT, and plays
// again: the stream starts again from its beginning, and the frames go on being written.
#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Run {
  FILE *out = nullptr;
  int frames = 0;
  int written = 0;
  int setAfter = -1;
  std::string setName;
  std::string setText;
  int readyAfter = -1;
  std::string readyName, readyText;
  std::atomic<bool> stopped{false};  // from ready='s frame to the new start: frames are not written
  GstElement *pipeline = nullptr;
  GstElement *filter = nullptr;
};

void OnHandoff(GstElement * /*sink*/, GstBuffer *buffer, GstPad * /*pad*/, gpointer data) {
  auto *run = static_cast<Run *>(data);
  if (run->written >= run->frames || run->stopped) return;
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    std::fwrite(map.data, 1, map.size, run->out);
    gst_buffer_unmap(buffer, &map);
  }
  ++run->written;
  if (run->written == run->setAfter) {
    GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(run->filter), run->setName.c_str());
    const double number = std::atof(run->setText.c_str());
    if (spec != nullptr && spec->value_type == G_TYPE_DOUBLE) {
      g_object_set(run->filter, run->setName.c_str(), number, nullptr);
    } else if (spec != nullptr && spec->value_type == G_TYPE_FLOAT) {
      g_object_set(run->filter, run->setName.c_str(), static_cast<float>(number), nullptr);
    } else if (spec != nullptr && spec->value_type == G_TYPE_BOOLEAN) {
      g_object_set(run->filter, run->setName.c_str(), number >= 0.5, nullptr);
    } else if (spec != nullptr && spec->value_type == G_TYPE_STRING) {
      // GStreamer 1.22's frei0r wrapper hands a playing instance the string's bytes where frei0r
      // asks for a pointer to the string (see the README): a plug-in reading it as frei0r says
      // reads a pointer made of text.
      g_object_set(run->filter, run->setName.c_str(), run->setText.c_str(), nullptr);
    } else {
      std::fprintf(stderr, "set=: the filter has no property %s\n", run->setName.c_str());
    }
  }
  if (run->written == run->readyAfter) {
    run->stopped = true;
    gst_element_post_message(run->pipeline,
                             gst_message_new_application(GST_OBJECT(run->pipeline), gst_structure_new_empty("ready")));
  }
  if (run->written == run->frames) {
    gst_element_post_message(run->pipeline,
                             gst_message_new_application(GST_OBJECT(run->pipeline), gst_structure_new_empty("done")));
  }
}

// Waits for the pipeline's state change to end; false when it failed.
bool WaitState(GstElement *pipeline) {
  GstState state;
  return gst_element_get_state(pipeline, &state, nullptr, 30 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
}

}  // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s OUT.rgba WIDTH HEIGHT FRAMES PROPERTIES [seek=FRAME] [set=AFTER:NAME:VALUE]\n",
                 argv[0]);
    return 2;
  }
  Run run;
  run.frames = std::atoi(argv[4]);
  int seekFrame = -1;
  for (int i = 6; i < argc; ++i) {
    if (std::strncmp(argv[i], "seek=", 5) == 0) {
      seekFrame = std::atoi(argv[i] + 5);
    } else if (std::strncmp(argv[i], "set=", 4) == 0) {
      const std::string spec = argv[i] + 4;
      const size_t a = spec.find(':');
      const size_t b = a == std::string::npos ? a : spec.find(':', a + 1);
      if (b == std::string::npos) return 2;
      run.setAfter = std::atoi(spec.substr(0, a).c_str());
      run.setName = spec.substr(a + 1, b - a - 1);
      run.setText = spec.substr(b + 1);
    } else if (std::strncmp(argv[i], "ready=", 6) == 0) {
      const std::string spec = argv[i] + 6;
      const size_t a = spec.find(':');
      const size_t b = a == std::string::npos ? a : spec.find(':', a + 1);
      if (b == std::string::npos) return 2;
      run.readyAfter = std::atoi(spec.substr(0, a).c_str());
      run.readyName = spec.substr(a + 1, b - a - 1);
      run.readyText = spec.substr(b + 1);
    } else {
      return 2;
    }
  }
  const std::string description = std::string("videotestsrc pattern=black ! video/x-raw,format=RGBA,width=") +
                                  argv[2] + ",height=" + argv[3] +
                                  ",framerate=30/1 ! frei0r-filter-titlefx name=title " + argv[5] +
                                  " ! fakesink name=sink signal-handoffs=true sync=false";
  GError *error = nullptr;
  run.pipeline = gst_parse_launch(description.c_str(), &error);
  if (run.pipeline == nullptr || error != nullptr) {
    std::fprintf(stderr, "cannot make the pipeline: %s\n", error != nullptr ? error->message : "?");
    return 1;
  }
  run.out = std::fopen(argv[1], "wb");
  if (run.out == nullptr) return 1;
  run.filter = gst_bin_get_by_name(GST_BIN(run.pipeline), "title");
  GstElement *sink = gst_bin_get_by_name(GST_BIN(run.pipeline), "sink");
  g_signal_connect(sink, "handoff", G_CALLBACK(OnHandoff), &run);

  bool ok = true;
  if (seekFrame >= 0) {
    // Paused, the first frame is made and reaches the sink: it is not counted; the seek flushes
    // it away and the frames written start at the seek's frame.
    run.written = -1;
    gst_element_set_state(run.pipeline, GST_STATE_PAUSED);
    ok = WaitState(run.pipeline);
    run.written = 0;
    ok = ok && gst_element_seek_simple(run.pipeline, GST_FORMAT_TIME,
                                       static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                       gst_util_uint64_scale(seekFrame, GST_SECOND, 30));
    ok = ok && WaitState(run.pipeline);
  }
  if (ok) gst_element_set_state(run.pipeline, GST_STATE_PLAYING);
  GstBus *bus = gst_element_get_bus(run.pipeline);
  while (ok) {
    GstMessage *message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_APPLICATION));
    if (message == nullptr) {
      std::fprintf(stderr, "timed out\n");
      ok = false;
      break;
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_APPLICATION &&
        gst_structure_has_name(gst_message_get_structure(message), "ready")) {
      gst_message_unref(message);
      gst_element_set_state(run.pipeline, GST_STATE_READY);
      ok = WaitState(run.pipeline);
      g_object_set(run.filter, run.readyName.c_str(), run.readyText.c_str(), nullptr);
      run.stopped = false;
      if (ok) gst_element_set_state(run.pipeline, GST_STATE_PLAYING);
      continue;
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError *err = nullptr;
      gst_message_parse_error(message, &err, nullptr);
      std::fprintf(stderr, "error: %s\n", err != nullptr ? err->message : "?");
      g_clear_error(&err);
      ok = false;
    }
    gst_message_unref(message);
    break;
  }
  gst_element_set_state(run.pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(sink);
  gst_object_unref(run.filter);
  gst_object_unref(run.pipeline);
  std::fclose(run.out);
  return ok && run.written == run.frames ? 0 : 1;
}
