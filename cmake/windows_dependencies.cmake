# What the Windows build takes from the build machine instead of from find_package.

# C for the third-party decoder below (enabled here, at the top level: not inside a function).
enable_language(C)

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

# The brotli decoder from Debian's brotli source package (scripts/setup.d/60-windows-sources.sh
# fetches it into build/deps/brotli), as the static library sonaquill::brotlidec.
function(sonaquill_add_brotli_decoder)
  set(source ${CMAKE_SOURCE_DIR}/build/deps/brotli/c)
  if(NOT EXISTS ${source}/include/brotli/decode.h)
    message(FATAL_ERROR "brotli sources not found in ${source}: run scripts/setup (scripts/setup.d/60-windows-sources.sh)")
  endif()
  file(GLOB sources ${source}/common/*.c ${source}/dec/*.c)
  add_library(sonaquill_brotlidec STATIC ${sources})
  target_include_directories(sonaquill_brotlidec SYSTEM PUBLIC ${source}/include)
  target_compile_options(sonaquill_brotlidec PRIVATE -w)  # third-party code, built as it is
  add_library(sonaquill::brotlidec ALIAS sonaquill_brotlidec)
endfunction()

# sonaquill_native_executable(<target> SOURCES <files...> [PKG_MODULES <pkg-config modules...>])
# A build-time tool compiled for the build machine, not for Windows: a build of its own with the
# machine's compiler, brought up to date on every build. <target> names the tool as COMMAND of
# add_custom_command; a command that runs it DEPENDS on ${<target>_DEPENDS} (set in the
# caller's scope), which builds it first and reruns the command when the tool changes.
function(sonaquill_native_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 tool "" "" "SOURCES;PKG_MODULES")
  set(project_dir ${CMAKE_BINARY_DIR}/native/${target})
  string(JOIN " " sources ${tool_SOURCES})
  string(JOIN " " modules ${tool_PKG_MODULES})
  file(CONFIGURE OUTPUT ${project_dir}/CMakeLists.txt CONTENT [=[
cmake_minimum_required(VERSION 3.25)
project(native_tool LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
add_executable(@target@ @sources@)
if(NOT "@modules@" STREQUAL "")
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MODULES REQUIRED IMPORTED_TARGET @modules@)
  target_link_libraries(@target@ PRIVATE PkgConfig::MODULES)
endif()
]=] @ONLY)
  set(binary_dir ${project_dir}/build)
  include(ExternalProject)
  ExternalProject_Add(${target}_build
    SOURCE_DIR ${project_dir}
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++
    BUILD_BYPRODUCTS ${binary_dir}/${target}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  add_executable(${target} IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${binary_dir}/${target})
  set(${target}_DEPENDS ${target}_build ${binary_dir}/${target} PARENT_SCOPE)
endfunction()
