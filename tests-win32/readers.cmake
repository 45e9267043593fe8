# The readers that need no library (the .ppt and .et readers over our own compound-file reader, the
# .wps route), on the fixtures of the Linux tests: wine sees the file system under Z:.
target_sources(win32_tests PRIVATE readers_test.cpp)
target_compile_definitions(win32_tests PRIVATE LUMADEX_FIXTURES_WIN="Z:${PROJECT_SOURCE_DIR}/tests/fixtures")
# The helper-program runner of the .doc and .wps routes is tried on the process tests' stand-in program.
add_dependencies(win32_tests process_child)
# The code-page cases shared with the Linux test (tests/platform/codepage).
target_include_directories(win32_tests PRIVATE ${PROJECT_SOURCE_DIR})
