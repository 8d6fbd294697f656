# Clips under a title: the decoder, the sound reader and the per-frame sound slots, tested on
# clips that the tests make with Debian's ffmpeg at run time.
add_library(titlefx_video_test_clips STATIC video_test_clips.cpp)
target_link_libraries(titlefx_video_test_clips PUBLIC gtest)
target_compile_definitions(titlefx_video_test_clips PRIVATE
  TITLEFX_STUDIO_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")

foreach(t video_decoder_test video_convert_test video_source_test audio_reader_test audio_track_test)
  add_executable(${t} ${t}.cpp)
  target_link_libraries(${t} PRIVATE titlefx_studio titlefx_video_test_clips gtest_main)
  titlefx_add_gtest(${t})
endforeach()

# Titles over generated clips through the titlefx command.
add_executable(video_render_test video_render_test.cpp)
target_link_libraries(video_render_test PRIVATE titlefx_video_test_clips gtest_main)
target_compile_definitions(video_render_test PRIVATE TITLEFX_COMMAND="$<TARGET_FILE:titlefx>"
  TITLEFX_FAKE_BUNDLE="$<TARGET_FILE:studio_fake_bundle>")
add_dependencies(video_render_test titlefx studio_fake_bundle)
if(TARGET titlefx_bundle)
  add_dependencies(video_render_test titlefx_bundle)
endif()
titlefx_add_gtest(video_render_test)
