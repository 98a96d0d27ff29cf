# Injected into a scratch configuration by check_layers.cmake (as CMAKE_PROJECT_INCLUDE): links
# that the table of layers does not allow, made after every directory has made its own, as a
# stray line in any CMakeLists.txt would.
cmake_language(DEFER CALL target_link_libraries sonaquill_audio PUBLIC sonaquill_commands)
cmake_language(DEFER CALL target_include_directories sonaquill_endpoints PRIVATE ${CMAKE_SOURCE_DIR}/src)
cmake_language(DEFER CALL target_link_libraries sonaquill_linux_sound PUBLIC sonaquill_linux_window)
