# Writes the manual titlefx(1) from the command's own help: cmake -DHELP2MAN=... -DCOMMAND=...
# -DVERSION=... -DOUTPUT=.../titlefx.1.gz -DINCLUDE=titlefx.h2m -P man_page.cmake; the sections
# the help has no room for come from INCLUDE. The command runs by its name from a
# PATH that starts with its folder, so that the manual shows "titlefx", not the build tree.
get_filename_component(dir ${COMMAND} DIRECTORY)
get_filename_component(name ${COMMAND} NAME)
get_filename_component(out_dir ${OUTPUT} DIRECTORY)
string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
file(MAKE_DIRECTORY ${out_dir})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env "PATH=${dir}:$ENV{PATH}"
          ${HELP2MAN} --no-info --no-discard-stderr --help-option=--help-all
          "--version-string=${VERSION}" --section=1 --source=titlefx
          "--name=text titles for video, over black or over a clip"
          --include=${INCLUDE} --output=${page} ${name}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not write the manual from ${name} --help-all")
endif()
execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${page}")
endif()
