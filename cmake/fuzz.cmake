# The fuzz targets, one per fuzz/<name>_fuzz.cc, each a program `fuzz_<name>`
# linking the layers' own libraries, so its sources and libraries are the
# build's and cannot drift from them.
#
# A test build gives each target a small `main` that replays its seed folder
# fuzz/seeds/<name>, and the test `fuzz_seeds_<name>` runs it: every target
# compiles with the normal compiler, and every seed passes the target's
# checks. With LAUNCHER_FUZZ (clang only; scripts/fuzz builds so in a folder
# of its own) each is a libFuzzer program instead, and the layers it tests
# are built with the fuzzer's coverage.
option(LAUNCHER_FUZZ "Build the fuzz targets as libFuzzer programs (clang only; see scripts/fuzz)" OFF)

# The layers the targets test, the highest last: the notation and JSON
# readers and the settings edits.
set(FUZZ_LAYERS support formats)
list(GET FUZZ_LAYERS -1 fuzz_top_layer)

if(LAUNCHER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LAUNCHER_FUZZ needs clang's libFuzzer; ${CMAKE_CXX_COMPILER_ID} has none")
  endif()
  foreach(layer ${FUZZ_LAYERS})
    target_compile_options(layer_${layer} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
elseif(LAUNCHER_TEST_BUILD)
  add_library(fuzz_replay STATIC ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cc)
  target_include_directories(fuzz_replay PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(fuzz_replay PRIVATE layer_${fuzz_top_layer})
else()
  return()
endif()

file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cc)
foreach(src ${fuzz_sources})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_executable(fuzz_${name} ${src})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(fuzz_${name} PRIVATE layer_${fuzz_top_layer})
  if(LAUNCHER_FUZZ)
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(fuzz_${name} PRIVATE fuzz_replay)
    add_test(NAME fuzz_seeds_${name} COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/seeds/${name})
  endif()
endforeach()
