# Checks that every include between the layers' folders points down: a file
# in src/<layer> or tests/<layer> may include headers of its own layer and of
# the layers listed before it, never of a later one. Run by CTest:
#   cmake -DSOURCE_DIR=<repo> -DLAYERS="support;formats;...;shell" -P check_layers.cmake
if(NOT SOURCE_DIR OR NOT LAYERS)
  message(FATAL_ERROR "check_layers.cmake needs SOURCE_DIR and LAYERS")
endif()

set(problems "")
set(rank 0)
foreach(layer ${LAYERS})
  set(rank_of_${layer} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

foreach(layer ${LAYERS})
  file(GLOB_RECURSE files
    ${SOURCE_DIR}/src/${layer}/*.h ${SOURCE_DIR}/src/${layer}/*.cc
    ${SOURCE_DIR}/tests/${layer}/*.h ${SOURCE_DIR}/tests/${layer}/*.cc)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*$" "\\1" used "${line}")
      # The tests' fake application is the core's seam.
      if(line MATCHES "\"common/fake_app\\.h\"")
        set(used core)
      endif()
      if(DEFINED rank_of_${used} AND rank_of_${used} GREATER rank_of_${layer})
        file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
        string(APPEND problems "  ${shown}: ${line} (${layer} may not use ${used})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "includes that point up the layers:\n${problems}")
endif()
message(STATUS "every include between the layers points down")
