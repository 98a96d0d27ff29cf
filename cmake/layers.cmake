# Layers whose dependencies the build enforces.
#
# Sources include headers by their path below src/ ("audio/audio_manager.h"). Each library gets
# an include root of its own under the build tree that holds links to its own folder's headers;
# a target sees the roots of the libraries it links and no others, so an include of a header of
# a library it may not link is not found and the build fails.
#
# The table below is the one place that says which of the project's libraries may link which.
# sonaquill_layer() links a library to exactly what its row names, and at the end of
# configuring sonaquill_check_layers() fails the configuration when a library of the table
# links, or sees the headers of, one of the table's libraries that its row does not name. A
# row may name only rows above it, so the layers cannot form a cycle.

set(SONAQUILL_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include_roots)

# library                    | folder below src/        | may link
set(SONAQUILL_LAYER_TABLE
  # The portable program, bottom up. host (the web-view framework) sits beside the sound
  # layers on common alone; commands meet both.
  "sonaquill_common          | common                   |"
  "sonaquill_platform        | platform                 | sonaquill_common"
  "sonaquill_endpoints       | endpoints                | sonaquill_platform"
  "sonaquill_audio           | audio                    | sonaquill_endpoints"
  "sonaquill_host            | host                     | sonaquill_common"
  "sonaquill_commands        | commands                 | sonaquill_audio sonaquill_host"
  "sonaquill_app             | app                      | sonaquill_commands"
  # The page's files, generated into a table of the host's kind.
  "sonaquill_page_assets     |                          | sonaquill_host"
  # The operating systems' adapters, on top: each room implements ports (sound, system) or is
  # a window backend of the host (window); the folder's own library composes the ports.
  # Linux's process stand-ins drive the sound server's virtual speaker, so system sees sound.
  "sonaquill_linux_sound     | adapters/linux/sound     | sonaquill_platform"
  "sonaquill_linux_system    | adapters/linux/system    | sonaquill_platform sonaquill_host sonaquill_linux_sound"
  "sonaquill_linux           | adapters/linux           | sonaquill_linux_sound sonaquill_linux_system"
  "sonaquill_linux_window    | adapters/linux/window    | sonaquill_host"
  "sonaquill_win32_system    | adapters/win32/system    | sonaquill_platform sonaquill_host"
  "sonaquill_win32_sound     | adapters/win32/sound     | sonaquill_platform sonaquill_win32_system"
  "sonaquill_win32           | adapters/win32           | sonaquill_win32_sound sonaquill_win32_system"
  "sonaquill_win32_window    | adapters/win32/window    | sonaquill_host sonaquill_win32_system"
  "sonaquill_fake_sound      | adapters/fake/sound      | sonaquill_platform"
  "sonaquill_fake_system     | adapters/fake/system     | sonaquill_platform"
  "sonaquill_fake            | adapters/fake            | sonaquill_fake_sound sonaquill_fake_system"
  "sonaquill_fake_window     | adapters/fake/window     | sonaquill_host"
)

set(SONAQUILL_LAYERS)
foreach(row ${SONAQUILL_LAYER_TABLE})
  string(REPLACE "|" ";" cells "${row}")
  list(GET cells 0 name)
  list(GET cells 1 folder)
  list(GET cells 2 links)
  string(STRIP "${name}" name)
  string(STRIP "${folder}" folder)
  string(STRIP "${links}" links)
  separate_arguments(links UNIX_COMMAND "${links}")
  foreach(link ${links})
    if(NOT link IN_LIST SONAQUILL_LAYERS)
      message(FATAL_ERROR "cmake/layers.cmake: ${name} may link only libraries of the rows above it, not ${link}")
    endif()
  endforeach()
  list(APPEND SONAQUILL_LAYERS ${name})
  set(SONAQUILL_LAYER_FOLDER_${name} "${folder}")
  set(SONAQUILL_LAYER_LINKS_${name} "${links}")
endforeach()

# sonaquill_layer(<library of the table> [LINKS <outside libraries...>] [EXCLUDE <file names...>])
# A static library of its folder's .cpp files (not its subfolders'), exposing the folder's
# headers (again not its subfolders') as "<folder>/<name>.h", linked to the project's libraries
# its row names and to the outside libraries given (Threads, libpulse, ...). EXCLUDE leaves out
# the named .cpp files: the implementation of another operating system.
function(sonaquill_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "LINKS;EXCLUDE")
  if(NOT target IN_LIST SONAQUILL_LAYERS OR "${SONAQUILL_LAYER_FOLDER_${target}}" STREQUAL "")
    message(FATAL_ERROR "sonaquill_layer: ${target} has no row with a folder in cmake/layers.cmake")
  endif()
  foreach(link ${layer_LINKS})
    if(link IN_LIST SONAQUILL_LAYERS)
      message(FATAL_ERROR "sonaquill_layer: ${target} links ${link} through its row in cmake/layers.cmake, not through LINKS")
    endif()
  endforeach()
  set(folder ${SONAQUILL_LAYER_FOLDER_${target}})
  set(source_dir ${CMAKE_SOURCE_DIR}/src/${folder})
  set(root ${SONAQUILL_INCLUDE_ROOTS}/${target})

  file(GLOB sources CONFIGURE_DEPENDS ${source_dir}/*.cpp)
  foreach(name ${layer_EXCLUDE})
    list(REMOVE_ITEM sources ${source_dir}/${name})
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${source_dir}/*.h)
  # Links are made afresh, so a header that was removed or renamed disappears from the root.
  file(REMOVE_RECURSE ${root}/${folder})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${headers})
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
  endforeach()

  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC ${SONAQUILL_LAYER_LINKS_${target}} ${layer_LINKS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${SONAQUILL_LAYER_LINKS_${target}} ${layer_LINKS})
  endif()
endfunction()

# The table's libraries named anywhere in `text` (a link item, generator expressions too).
function(_sonaquill_layers_named text out)
  set(found)
  string(REGEX MATCHALL "sonaquill_[A-Za-z0-9_]+" words "${text}")
  foreach(word ${words})
    if(word IN_LIST SONAQUILL_LAYERS)
      list(APPEND found ${word})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Fails the configuration when a library of the table links, or takes the include root of, a
# library of the table that its row does not name, or includes straight from src/. Called at
# the end of configuring (cmake_language(DEFER) in the top-level CMakeLists.txt), when every
# link of every directory has been made.
function(sonaquill_check_layers)
  set(errors)
  foreach(target ${SONAQUILL_LAYERS})
    if(NOT TARGET ${target})
      continue()
    endif()
    set(allowed ${target} ${SONAQUILL_LAYER_LINKS_${target}})
    get_target_property(type ${target} TYPE)
    set(link_properties INTERFACE_LINK_LIBRARIES)
    set(include_properties INTERFACE_INCLUDE_DIRECTORIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND link_properties LINK_LIBRARIES)
      list(APPEND include_properties INCLUDE_DIRECTORIES)
    endif()
    foreach(property ${link_properties})
      get_target_property(items ${target} ${property})
      if(NOT items)
        continue()
      endif()
      _sonaquill_layers_named("${items}" named)
      foreach(name ${named})
        if(NOT name IN_LIST allowed)
          list(APPEND errors "${target} links ${name}")
        endif()
      endforeach()
    endforeach()
    foreach(property ${include_properties})
      get_target_property(dirs ${target} ${property})
      if(NOT dirs)
        continue()
      endif()
      foreach(dir ${dirs})
        if(dir MATCHES "^${CMAKE_SOURCE_DIR}/src(/|$)")
          list(APPEND errors "${target} includes from ${dir} instead of through its include root")
        elseif(dir MATCHES "^${SONAQUILL_INCLUDE_ROOTS}/([^/]+)" AND NOT CMAKE_MATCH_1 IN_LIST allowed)
          list(APPEND errors "${target} includes the headers of ${CMAKE_MATCH_1}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(errors)
    list(REMOVE_DUPLICATES errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Links outside the table of layers (cmake/layers.cmake):\n  ${text}\n"
                        "Link only what the library's row names, or change the table.")
  endif()
endfunction()
