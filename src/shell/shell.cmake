# The window: GTK 3 + WebKitGTK 4.1, the page's asset table, and the program.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

# The generator that packs the page into the program, run at build time.
add_executable(asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen.cc ${CMAKE_SOURCE_DIR}/src/shell/assets.cc)
target_link_libraries(asset_gen PRIVATE launcher_core)

set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(LAUNCHER_PAGE_DIST "" CACHE PATH "embed this built page folder as it is, instead of building ui/")
if(LAUNCHER_PAGE_DIST)
  set(PAGE_DIST ${LAUNCHER_PAGE_DIST})
  file(GLOB_RECURSE PAGE_INPUTS CONFIGURE_DEPENDS ${PAGE_DIST}/*)
elseif(EXISTS ${UI_DIR}/package.json)
  # The page's own build (tsc + vite) writes ui/dist; it reruns whenever a
  # source of the page changes. It runs through scripts/npm, on the Node
  # scripts/setup chose.
  find_program(NPM_PROGRAM npm REQUIRED)
  file(GLOB_RECURSE UI_INPUTS CONFIGURE_DEPENDS
    ${UI_DIR}/src/* ${UI_DIR}/public/* ${UI_DIR}/index.html ${UI_DIR}/package.json
    ${UI_DIR}/package-lock.json ${UI_DIR}/vite.config.* ${UI_DIR}/tsconfig*.json)
  set(PAGE_DIST ${UI_DIR}/dist)
  set(PAGE_STAMP ${CMAKE_BINARY_DIR}/page-build.stamp)
  add_custom_command(
    OUTPUT ${PAGE_STAMP}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/npm run build
    COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_STAMP}
    WORKING_DIRECTORY ${UI_DIR}
    DEPENDS ${UI_INPUTS}
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(PAGE_INPUTS ${PAGE_STAMP})
else()
  # No page project yet: embed a stand-in page that shows the window works.
  set(PAGE_DIST ${CMAKE_SOURCE_DIR}/tools/placeholder)
  file(GLOB_RECURSE PAGE_INPUTS CONFIGURE_DEPENDS ${PAGE_DIST}/*)
endif()

set(PAGE_ASSETS_CC ${CMAKE_BINARY_DIR}/generated/page_assets.cc)
set(PAGE_ASSETS_BIN ${CMAKE_BINARY_DIR}/generated/page_assets.bin)
add_custom_command(
  OUTPUT ${PAGE_ASSETS_CC} ${PAGE_ASSETS_BIN}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND asset_gen ${PAGE_DIST} ${PAGE_ASSETS_CC} ${PAGE_ASSETS_BIN}
  DEPENDS asset_gen ${PAGE_INPUTS}
  COMMENT "Packing the page into the asset table"
  VERBATIM)
# The .cc pulls the .bin in with .incbin; a changed .bin must rebuild it.
set_source_files_properties(${PAGE_ASSETS_CC} PROPERTIES OBJECT_DEPENDS ${PAGE_ASSETS_BIN})

add_library(launcher_shell STATIC ${SHELL_SOURCES} ${PAGE_ASSETS_CC})
target_link_libraries(launcher_shell PUBLIC launcher_core PkgConfig::WEBKIT)
target_compile_definitions(launcher_shell PRIVATE LAUNCHER_UPDATER_PUBKEY="${LAUNCHER_UPDATER_PUBKEY}")
if(LAUNCHER_TEST_BUILD)
  # Only test builds let WebKitWebDriver drive the window.
  target_compile_definitions(launcher_shell PUBLIC LAUNCHER_TEST_BUILD=1)
endif()

add_executable(marrowvane-launcher ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(marrowvane-launcher PRIVATE launcher_shell)

if(LAUNCHER_TEST_BUILD)
  # The same program with a newer version number, for the self-update's
  # end-to-end test to install over a copy of the first. Only its version's
  # object differs; it comes before the libraries, so the default version
  # object in launcher_version is never taken.
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _ "${PROJECT_VERSION}")
  math(EXPR next_patch "${CMAKE_MATCH_3} + 1")
  set(LAUNCHER_NEXT_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_patch}")
  add_library(launcher_version_next OBJECT ${CMAKE_SOURCE_DIR}/src/version.cc)
  target_include_directories(launcher_version_next PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(launcher_version_next PRIVATE LAUNCHER_VERSION="${LAUNCHER_NEXT_VERSION}")
  add_executable(marrowvane-launcher-next ${CMAKE_SOURCE_DIR}/src/main.cpp $<TARGET_OBJECTS:launcher_version_next>)
  target_link_libraries(marrowvane-launcher-next PRIVATE launcher_shell)
endif()

# The window's end-to-end test runs the program itself: build it with the
# shell's tests. The test target is made after this file, hence the deferral.
function(launcher_shell_test_needs_program)
  if(TARGET shell_tests)
    add_dependencies(shell_tests marrowvane-launcher)
    target_compile_definitions(shell_tests PRIVATE
      LAUNCHER_PROGRAM="$<TARGET_FILE:marrowvane-launcher>"
      LAUNCHER_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(TARGET marrowvane-launcher-next)
      add_dependencies(shell_tests marrowvane-launcher-next)
      target_compile_definitions(shell_tests PRIVATE
        LAUNCHER_NEXT_PROGRAM="$<TARGET_FILE:marrowvane-launcher-next>"
        LAUNCHER_NEXT_VERSION="${LAUNCHER_NEXT_VERSION}")
    endif()
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL launcher_shell_test_needs_program)
