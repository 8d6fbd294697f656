# The Debian package: `make package` (cpack -G DEB in the build tree) writes
# build/default/titlefx_VERSION_amd64.deb from the ordinary build, installed under /usr in
# Debian's layout (cmake/install.cmake). The libraries it needs come from dpkg-shlibdeps; the
# drawing layer is the package's own, in its private folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME titlefx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "titlefx maintainers <maintainers@users.noreply.c-seed-c30fb896.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "text titles for video, over black or over a clip")
set(CPACK_PACKAGE_DESCRIPTION
  "titlefx lays text titles, in eight styles, over video or over black.
This package holds the titlefx command, which renders titles to video
files and stills or onto a clip, and the frei0r filter and source that
FFmpeg, MLT (Kdenlive, Shotcut) and GStreamer find in Debian's frei0r
folder, with Kdenlive's descriptions of their parameters.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
# libtitlefx.so.0 is public: its shlibs file and the ldconfig trigger come with it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/package/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The command loads FFmpeg's format and codec libraries when it first writes or reads a video
# (studio/media/media_libraries.cpp), out of dpkg-shlibdeps's sight: their packages are named
# here, with the versions their own shlibs files ask for. CPack adds what dpkg-shlibdeps finds.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TITLEFX_PACKAGE_LOADED QUIET libavformat libavcodec)
set(titlefx_loaded_depends "")
foreach(library avformat avcodec)
  string(REGEX MATCH "^[0-9]+" major "${TITLEFX_PACKAGE_LOADED_lib${library}_VERSION}")
  if(NOT major)
    message(FATAL_ERROR "lib${library} not found (Debian: lib${library}-dev): the package cannot name it")
  endif()
  set(depend "lib${library}${major}")
  execute_process(COMMAND dpkg-query --control-show ${depend} shlibs
                  OUTPUT_VARIABLE shlibs ERROR_QUIET RESULT_VARIABLE status)
  if(status EQUAL 0 AND shlibs MATCHES "lib${library} ${major} ([^\n]+)")
    set(depend "${CMAKE_MATCH_1}")
  endif()
  list(APPEND titlefx_loaded_depends "${depend}")
endforeach()
list(JOIN titlefx_loaded_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Fonts for every script and emoji: titles in any language look right with them, and the
# command works without them (DejaVu, which fontconfig needs, comes through its dependencies).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-noto-cjk, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg, melt, kdenlive, gstreamer1.0-plugins-bad")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
