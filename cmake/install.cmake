# Installing titlefx (`make install`, or `cmake --install BUILD --prefix PREFIX`):
#   PREFIX/bin/titlefx                  the command
#   PREFIX/lib/titlefx.so               the bundle, which the command loads from ../lib
#   PREFIX/lib/libtitlefx_draw.so       the drawing layer
#   PREFIX/lib/frei0r-1/titlefx.so      the frei0r filter and source, which load ../titlefx.so
#   PREFIX/lib/frei0r-1/titlefx_src.so
#   PREFIX/lib/libtitlefx.so.0          the C library (embed/), PREFIX/lib/pkgconfig/titlefx.pc
#   PREFIX/include/titlefx/             its header titlefx.h, host_records.h and draw/draw.h
#   PREFIX/share/man/man1/titlefx.1.gz  the manual, made from `titlefx --help-all` (help2man)
#   PREFIX/share/bash-completion/completions/titlefx
#   PREFIX/share/kdenlive/effects/frei0r_titlefx.xml         Kdenlive's descriptions of the
#   PREFIX/share/kdenlive/generators/frei0r_titlefx_src.xml  filter and of the source
#   PREFIX/share/doc/titlefx/           the README, the copyright file, the package's changelog
#                                       and examples/example.c
# FFmpeg and MLT look for frei0r plug-ins in /usr/local/lib/frei0r-1 (the default prefix) and
# /usr/lib/frei0r-1, or wherever FREI0R_PATH says.
#
# Under the prefix /usr (the Debian package, cmake/package.cmake) the libraries follow Debian's
# layout instead: the bundle and the drawing layer in the private folder
# /usr/lib/<multiarch>/titlefx/, the C library and titlefx.pc in /usr/lib/<multiarch>/, the
# plug-ins in /usr/lib/frei0r-1/, Debian's frei0r folder (its frei0r-plugins are there), the one
# folder Debian 12's FFmpeg (5.1), MLT (7) and GStreamer all search without being told:
# FFmpeg and MLT do not look in /usr/lib/<multiarch>/frei0r-1/. The choice is made when
# installing, from the prefix given then (as GNUInstallDirs makes it when configuring), so that
# the package is made from the ordinary build tree.
#
# Every piece finds the next through a path relative to its own file ($ORIGIN), so an installed
# tree can be moved as a whole (the plug-ins in lib/frei0r-1 find the libraries in lib/ or, under
# /usr, in lib/<multiarch>/); the frei0r plug-ins also carry the package's private folder, for a
# plug-in reached through a symbolic link (the dynamic loader does not follow it for $ORIGIN).
if(TITLEFX_CORE_ONLY)
  return()
endif()

set(TITLEFX_MULTIARCH_DIR "")
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TITLEFX_MULTIARCH_DIR "/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(TITLEFX_PACKAGE_PRIVATE_DIR "/usr/lib${TITLEFX_MULTIARCH_DIR}/titlefx")

install(CODE "
if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
  set(TITLEFX_PUBLIC_LIBDIR \"lib${TITLEFX_MULTIARCH_DIR}\")
  set(TITLEFX_PRIVATE_LIBDIR \"lib${TITLEFX_MULTIARCH_DIR}/titlefx\")
  set(TITLEFX_FREI0R_LIBDIR \"lib/frei0r-1\")
else()
  set(TITLEFX_PUBLIC_LIBDIR lib)
  set(TITLEFX_PRIVATE_LIBDIR lib)
  set(TITLEFX_FREI0R_LIBDIR lib/frei0r-1)
endif()
")

if(TARGET titlefx)
  set_target_properties(titlefx PROPERTIES
    INSTALL_RPATH "$ORIGIN/../lib;$ORIGIN/../lib${TITLEFX_MULTIARCH_DIR}/titlefx")
  install(TARGETS titlefx RUNTIME DESTINATION bin)
endif()
if(TARGET titlefx_bundle)
  set_target_properties(titlefx_bundle PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS titlefx_bundle LIBRARY DESTINATION "\${TITLEFX_PRIVATE_LIBDIR}")
endif()
if(TARGET titlefx_draw)
  install(TARGETS titlefx_draw LIBRARY DESTINATION "\${TITLEFX_PRIVATE_LIBDIR}")
endif()
foreach(plugin titlefx_frei0r titlefx_frei0r_src)
  if(TARGET ${plugin})
    set_target_properties(${plugin} PROPERTIES
      INSTALL_RPATH "$ORIGIN/..;$ORIGIN/../titlefx;$ORIGIN/..${TITLEFX_MULTIARCH_DIR};$ORIGIN/..${TITLEFX_MULTIARCH_DIR}/titlefx;${TITLEFX_PACKAGE_PRIVATE_DIR}")
    install(TARGETS ${plugin} LIBRARY DESTINATION "\${TITLEFX_FREI0R_LIBDIR}")
  endif()
endforeach()

# The C library (embed/) in the public folder, where the linker and pkg-config find it, with its
# header, the headers of the host's records and of the drawing layer for those writing a host of
# their own, and titlefx.pc written for the prefix installed to.
if(TARGET titlefx_embed)
  set_target_properties(titlefx_embed PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/titlefx")
  install(TARGETS titlefx_embed LIBRARY DESTINATION "\${TITLEFX_PUBLIC_LIBDIR}")
  install(FILES ${PROJECT_SOURCE_DIR}/embed/titlefx/titlefx.h
                ${PROJECT_SOURCE_DIR}/bundle/host/host_records.h
          DESTINATION include/titlefx)
  install(FILES ${PROJECT_SOURCE_DIR}/draw/draw.h DESTINATION include/titlefx/draw)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/example.c DESTINATION share/doc/titlefx/examples)
  file(READ ${PROJECT_SOURCE_DIR}/embed/titlefx.pc.in TITLEFX_PC_TEXT)
  string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" TITLEFX_PC_TEXT "${TITLEFX_PC_TEXT}")
  install(CODE "
set(TITLEFX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
set(TITLEFX_PC_LIBDIR \"\${TITLEFX_PUBLIC_LIBDIR}\")
string(CONFIGURE [=[${TITLEFX_PC_TEXT}]=] pc @ONLY)
set(pc_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${TITLEFX_PUBLIC_LIBDIR}/pkgconfig/titlefx.pc\")
message(STATUS \"Installing: \${pc_file}\")
file(WRITE \"\${pc_file}\" \"\${pc}\")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/\${TITLEFX_PUBLIC_LIBDIR}/pkgconfig/titlefx.pc\")
")
endif()

# The manual, from the command's own help.
find_program(TITLEFX_HELP2MAN help2man)
if(TARGET titlefx AND TITLEFX_HELP2MAN)
  set(TITLEFX_MAN_PAGE ${CMAKE_BINARY_DIR}/share/man/man1/titlefx.1.gz)
  add_custom_command(
    OUTPUT ${TITLEFX_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${TITLEFX_HELP2MAN} -DCOMMAND=$<TARGET_FILE:titlefx>
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${TITLEFX_MAN_PAGE}
            -DINCLUDE=${PROJECT_SOURCE_DIR}/cmake/package/titlefx.h2m
            -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS titlefx titlefx_bundle ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
            ${PROJECT_SOURCE_DIR}/cmake/package/titlefx.h2m
    COMMENT "Writing the manual titlefx(1) from titlefx --help-all")
  add_custom_target(titlefx_man_page ALL DEPENDS ${TITLEFX_MAN_PAGE})
  install(FILES ${TITLEFX_MAN_PAGE} DESTINATION share/man/man1)
elseif(TARGET titlefx)
  message(WARNING "help2man not found (Debian: help2man): the manual titlefx(1) is not made")
endif()

if(TARGET titlefx)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/titlefx.bash-completion
          DESTINATION share/bash-completion/completions RENAME titlefx)
endif()
if(TARGET titlefx_frei0r)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/cmake/package/kdenlive/
          DESTINATION share/kdenlive FILES_MATCHING PATTERN "*.xml")
endif()

# The changelog is compressed as Debian wants it (gzip -9n, no name or time inside).
set(TITLEFX_CHANGELOG ${CMAKE_BINARY_DIR}/share/doc/titlefx/changelog.gz)
file(READ ${PROJECT_SOURCE_DIR}/cmake/package/changelog TITLEFX_CHANGELOG_TEXT)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/share/doc/titlefx)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/share/doc/titlefx/changelog
     CONTENT "${TITLEFX_CHANGELOG_TEXT}" @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/share/doc/titlefx/changelog)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/package/copyright
              ${TITLEFX_CHANGELOG}
        DESTINATION share/doc/titlefx)

include(${PROJECT_SOURCE_DIR}/cmake/package.cmake)
