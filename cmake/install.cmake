# Installing titlefx (`make install`, or `cmake --install BUILD --prefix PREFIX`):
#   PREFIX/bin/titlefx                  the command
#   PREFIX/lib/titlefx.so               the bundle, which the command loads from ../lib
#   PREFIX/lib/libtitlefx_draw.so       the drawing layer
#   PREFIX/lib/frei0r-1/titlefx.so      the frei0r filter and source, which load ../titlefx.so
#   PREFIX/lib/frei0r-1/titlefx_src.so
# FFmpeg and MLT look for frei0r plug-ins in /usr/local/lib/frei0r-1 (the default prefix) and
# /usr/lib/frei0r-1, or wherever FREI0R_PATH says. Every piece finds the next through a path
# relative to its own file ($ORIGIN), so an installed tree can be moved as a whole.
# The folder is lib/ under any prefix, never a multiarch lib/<triplet>: that is where the
# command and the frei0r hosts look.
if(TITLEFX_CORE_ONLY)
  return()
endif()

if(TARGET titlefx)
  set_target_properties(titlefx PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
  install(TARGETS titlefx RUNTIME DESTINATION bin)
endif()
if(TARGET titlefx_bundle)
  set_target_properties(titlefx_bundle PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS titlefx_bundle LIBRARY DESTINATION lib)
endif()
if(TARGET titlefx_draw)
  install(TARGETS titlefx_draw LIBRARY DESTINATION lib)
endif()
foreach(plugin titlefx_frei0r titlefx_frei0r_src)
  if(TARGET ${plugin})
    install(TARGETS ${plugin} LIBRARY DESTINATION lib/frei0r-1)
  endif()
endforeach()
