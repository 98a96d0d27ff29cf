# cmake -DSOURCE=<checkout> -DBINARY=<scratch folder> -P check_layers.cmake
# Configures the project with links outside the table of layers (forbidden_links.cmake) and
# passes when configuring fails and names every one of them.
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G Ninja -DSONAQUILL_TESTS=OFF -DSONAQUILL_BENCH=OFF
          -DCMAKE_PROJECT_INCLUDE=${CMAKE_CURRENT_LIST_DIR}/forbidden_links.cmake
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${BINARY})
if(result EQUAL 0)
  message(FATAL_ERROR "configuring succeeded although a library links outside the table of layers")
endif()
foreach(expected "sonaquill_audio links sonaquill_commands"
                 "sonaquill_endpoints includes from ${SOURCE}/src instead of through its include root"
                 "sonaquill_linux_sound links sonaquill_linux_window")
  string(FIND "${errors}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "configuring failed without naming \"${expected}\":\n${errors}")
  endif()
endforeach()
