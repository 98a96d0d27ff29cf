# Layers whose dependencies the compiler enforces.
#
# Sources include headers by their path below src/ ("audio/audio_manager.h"). Each layer gets
# an include root of its own under the build tree that holds links to its own headers only;
# a target sees the roots of the layers it links and no others, so an include of a header of
# a higher layer, or of a layer beside it, is not found and the build fails.

set(SONAQUILL_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include_roots)

# sonaquill_layer(<target> <folder below src/> LINKS <targets...> [EXCLUDE <file names...>])
# A static library of the folder's .cpp files (not its subfolders'), exposing the folder's
# headers (again not its subfolders') as "<folder>/<name>.h". EXCLUDE leaves out the named
# .cpp files: the implementation of another operating system.
function(sonaquill_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 layer "" "" "LINKS;EXCLUDE")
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
    target_link_libraries(${target} PUBLIC ${layer_LINKS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE ${layer_LINKS})
  endif()
endfunction()
