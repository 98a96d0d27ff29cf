# What the Windows build takes from the build machine instead of from find_package.

# nlohmann/json is header-only and has no mingw package: its headers are taken from the build
# machine through a folder that holds them alone, so that the machine's own C headers never
# come onto the cross compiler's include path.
find_path(SONAQUILL_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT SONAQUILL_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/setup does)")
endif()
set(nlohmann_root ${CMAKE_BINARY_DIR}/build_machine_headers)
file(MAKE_DIRECTORY ${nlohmann_root})
file(CREATE_LINK ${SONAQUILL_NLOHMANN_INCLUDE}/nlohmann ${nlohmann_root}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${nlohmann_root})

# GoogleTest from Debian's source package (googletest: /usr/src/googletest), built by the cross
# compiler for the console test programs that run under wine.
function(sonaquill_add_googletest)
  set(source /usr/src/googletest)
  if(NOT EXISTS ${source}/googletest/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${source}: install googletest (scripts/setup does)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()
