# Checks that every include between the layers' folders points down: a file
# in src/<layer> or tests/<layer> may include headers of its own layer and of
# the layers listed before it, never of a later one. Every spelling counts:
# "mods/x.h", <mods/x.h> and a relative "../mods/x.h" all name the mods layer.
# The build runs it before compiling any layer, and CTest runs it too:
#   cmake -DSOURCE_DIR=<repo> -DLAYERS=support,formats,...,shell [-DSTAMP=<file>] -P check_layers.cmake
if(NOT SOURCE_DIR OR NOT LAYERS)
  message(FATAL_ERROR "check_layers.cmake needs SOURCE_DIR and LAYERS")
endif()

string(REPLACE "," ";" LAYERS "${LAYERS}")
set(problems "")
set(rank 0)
foreach(layer ${LAYERS})
  set(rank_of_${layer} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

# The layer an include names, or "" for a header outside the layers.
function(used_layer file target out)
  set(used "")
  if(target MATCHES "^\\.\\.?/")
    get_filename_component(dir ${file} DIRECTORY)
    get_filename_component(resolved "${dir}/${target}" ABSOLUTE)
    file(RELATIVE_PATH relative ${SOURCE_DIR} ${resolved})
    if(relative MATCHES "^(src|tests)/([a-z_]+)/")
      set(used ${CMAKE_MATCH_2})
    endif()
  elseif(target MATCHES "^([a-z_]+)/")
    set(used ${CMAKE_MATCH_1})
  endif()
  # The tests' fake application is the core's seam.
  if(target MATCHES "(^|/)common/fake_app\\.h$")
    set(used core)
  endif()
  set(${out} "${used}" PARENT_SCOPE)
endfunction()

set(include_pattern "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
foreach(layer ${LAYERS})
  file(GLOB_RECURSE files
    ${SOURCE_DIR}/src/${layer}/*.h ${SOURCE_DIR}/src/${layer}/*.cc
    ${SOURCE_DIR}/tests/${layer}/*.h ${SOURCE_DIR}/tests/${layer}/*.cc)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "${include_pattern}")
    foreach(line ${includes})
      string(REGEX MATCH "${include_pattern}" matched "${line}")
      used_layer(${file} "${CMAKE_MATCH_1}" used)
      if(used AND DEFINED rank_of_${used} AND rank_of_${used} GREATER rank_of_${layer})
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        string(APPEND problems "  ${shown}: ${line} (${layer} may not use ${used})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "includes that point up the layers:\n${problems}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
message(STATUS "every include between the layers points down")
