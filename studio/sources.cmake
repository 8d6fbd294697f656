# Clips under a title: decoding their pictures and sound, and mixing the sound per frame.
pkg_check_modules(TITLEFX_STUDIO_CLIP_DEPS REQUIRED IMPORTED_TARGET libswresample)
target_sources(titlefx_studio PRIVATE
  video_decoder.cpp
  video_convert.cpp
  video_source.cpp
  video_out.cpp
  parallel_render.cpp
  video_job.cpp
  audio_reader.cpp
  audio_track.cpp
)
target_link_libraries(titlefx_studio PUBLIC PkgConfig::TITLEFX_STUDIO_CLIP_DEPS)
