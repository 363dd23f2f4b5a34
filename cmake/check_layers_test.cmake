# Feeds check_layers.cmake a small tree of its own: each spelling of an upward
# include must be refused and name its file; downward includes in the same
# spellings must pass.
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
if(NOT CHECK OR NOT WORK)
  message(FATAL_ERROR "check_layers_test.cmake needs CHECK and WORK")
endif()

set(layers "support;core;mods")

function(run_check tree out_result out_output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} "-DLAYERS=${layers}" -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

function(make_tree tree file line)
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/src/core/low.h "#pragma once\n")
  file(WRITE ${tree}/src/mods/high.h "#pragma once\n")
  file(WRITE ${tree}/${file} "#include <vector>\n${line}\nint x;\n")
endfunction()

set(upward
  "src/core/a.cc|#include \"mods/high.h\""
  "src/core/a.cc|#include <mods/high.h>"
  "src/core/a.cc|#include \"../mods/high.h\""
  "src/core/a.cc|  #  include   <mods/high.h>"
  "tests/core/a_test.cc|#include \"../../src/mods/high.h\"")
set(downward
  "src/mods/b.cc|#include \"core/low.h\""
  "src/mods/b.cc|#include <core/low.h>"
  "src/mods/b.cc|#include \"../core/low.h\""
  "src/core/c.cc|#include \"low.h\""
  "src/core/c.cc|#include <sys/stat.h>")

set(failures "")
set(n 0)
foreach(case ${upward})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  math(EXPR n "${n} + 1")
  make_tree(${WORK}/up${n} ${file} "${line}")
  run_check(${WORK}/up${n} result output)
  if(result EQUAL 0 OR NOT output MATCHES "${file}")
    string(APPEND failures "  not refused: ${file}: ${line}\n${output}\n")
  endif()
endforeach()
foreach(case ${downward})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  math(EXPR n "${n} + 1")
  make_tree(${WORK}/down${n} ${file} "${line}")
  run_check(${WORK}/down${n} result output)
  if(NOT result EQUAL 0)
    string(APPEND failures "  refused: ${file}: ${line}\n${output}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "the layer check got these wrong:\n${failures}")
endif()
message(STATUS "the layer check refuses every upward spelling and passes downward ones")
