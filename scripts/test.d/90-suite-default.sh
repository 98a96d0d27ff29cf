# The whole native suite on the default preset; its summary closes the output.
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"
