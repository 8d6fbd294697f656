# Clips under a title: the decoder, the sound reader and the per-frame sound slots, tested on
# clips that the tests make with Debian's ffmpeg at run time.
add_library(titlefx_video_test_clips STATIC video_test_clips.cpp)
target_link_libraries(titlefx_video_test_clips PUBLIC gtest)

foreach(t video_decoder_test audio_reader_test audio_track_test)
  add_executable(${t} ${t}.cpp)
  target_link_libraries(${t} PRIVATE titlefx_studio titlefx_video_test_clips gtest_main)
  titlefx_add_gtest(${t})
endforeach()
