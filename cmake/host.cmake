# The desktop host's build pieces: the embedded init script, the asset-table generator and
# the page's table.

find_package(PkgConfig REQUIRED)
if(WIN32)
  # Cross build: the decoder built for Windows, the generator for the build machine.
  sonaquill_add_brotli_decoder()
  target_link_libraries(sonaquill_host PUBLIC sonaquill::brotlidec)
else()
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  target_link_libraries(sonaquill_host PUBLIC PkgConfig::BROTLI)
endif()

# sonaquill_embed_text(<target> <file> <namespace> <name>)
# Compiles the text of <file> (a script the host injects into pages) into <target> as
# `extern const std::string_view <namespace>::<name>`. Configuring again follows the file.
function(sonaquill_embed_text target file namespace name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} SONAQUILL_EMBEDDED_TEXT)
  file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${file})
  set(out ${CMAKE_BINARY_DIR}/generated/embedded/${name}.cpp)
  file(CONFIGURE OUTPUT ${out} @ONLY CONTENT [=[
// Generated from @source@; do not edit.
#include <string_view>

namespace @namespace@ {
extern const std::string_view @name@;
const std::string_view @name@ = R"sonaquill_text(@SONAQUILL_EMBEDDED_TEXT@)sonaquill_text";
}  // namespace @namespace@
]=])
  target_sources(${target} PRIVATE ${out})
endfunction()

# The init script goes into the host library as a string.
sonaquill_embed_text(sonaquill_host ${CMAKE_SOURCE_DIR}/src/host/bridge_init.js sonaquill kBridgeInitScript)

# Build-time tool: a folder of files -> an AssetTable (brotli, identical contents once).
if(WIN32)
  sonaquill_native_executable(sonaquill_asset_gen SOURCES ${CMAKE_SOURCE_DIR}/tools/asset_table_gen/main.cpp
                              PKG_MODULES libbrotlienc)
  set(SONAQUILL_ASSET_GEN_BUILD ${sonaquill_asset_gen_DEPENDS})
else()
  add_executable(sonaquill_asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_table_gen/main.cpp)
  target_link_libraries(sonaquill_asset_gen PRIVATE PkgConfig::BROTLIENC)
  set(SONAQUILL_ASSET_GEN_BUILD sonaquill_asset_gen)
endif()

# sonaquill_asset_table(<target> <folder> <qualified function>)
# A static library whose function returns the table of every file below the folder. The
# table is made again when a file of the folder changes (files added later need a new
# configure, which the glob asks for).
function(sonaquill_asset_table target folder function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*)
  set(out ${CMAKE_BINARY_DIR}/generated/${target})
  add_custom_command(
    OUTPUT ${out}/assets.cpp ${out}/assets.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND sonaquill_asset_gen ${folder} ${out}/assets.cpp ${out}/assets.bin ${function}
    DEPENDS ${SONAQUILL_ASSET_GEN_BUILD} ${files}
    COMMENT "Packing ${folder} into ${target}"
    VERBATIM)
  add_library(${target} STATIC ${out}/assets.cpp)
  set_source_files_properties(${out}/assets.cpp PROPERTIES OBJECT_DEPENDS ${out}/assets.bin)
  target_link_libraries(${target} PUBLIC sonaquill_host)
endfunction()

# The page: the page's build output (web/dist by default). Without it the programs that show
# the page cannot be built; everything else can.
set(SONAQUILL_WEB_DIST ${CMAKE_SOURCE_DIR}/web/dist CACHE PATH "The page's build output, embedded in the programs")
set(SONAQUILL_PAGE_HINT
    "The page is not built: ${SONAQUILL_WEB_DIST}/index.html is missing. Make it with `cd web && npm ci && npm run build` (scripts/setup does it), or point SONAQUILL_WEB_DIST at a built page, then configure again.")
if(EXISTS ${SONAQUILL_WEB_DIST}/index.html)
  set(SONAQUILL_HAVE_PAGE ON)
  sonaquill_asset_table(sonaquill_page_assets ${SONAQUILL_WEB_DIST} sonaquill::page_assets)
else()
  set(SONAQUILL_HAVE_PAGE OFF)
  if(WIN32)
    message(WARNING "${SONAQUILL_PAGE_HINT}\n"
            "Without the page, sonaquill.exe is built with an empty page table: its window would show nothing. "
            "The test program is built as usual; its page-table test then has nothing to compare.")
  else()
    message(WARNING "${SONAQUILL_PAGE_HINT}\n"
            "Without the page this build makes everything but what shows the page: no `sonaquill` program, no "
            "window tests and window probe, no page in the simulation host's browser mode and no browser tests. The "
            "libraries, the simulation host, the unit, integration, system and fuzz corpus tests and the "
            "benchmarks are built as usual.")
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated/no_page)
  sonaquill_asset_table(sonaquill_page_assets ${CMAKE_BINARY_DIR}/generated/no_page sonaquill::page_assets)
endif()

# Development builds load the page from `npm run dev` instead of the table.
option(SONAQUILL_DEV_SERVER "Load the page from the development server at 127.0.0.1:1420 (npm run dev)" OFF)
if(SONAQUILL_DEV_SERVER)
  target_compile_definitions(sonaquill_app PRIVATE SONAQUILL_DEV_SERVER)
endif()
