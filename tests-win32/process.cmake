# The worker processes: started, fed, read and ended through the job object, against a stand-in
# worker of our own that echoes, exits, crashes, hangs, allocates and starts a grandchild.
add_executable(process_child process_child.cpp)
target_compile_definitions(process_child PRIVATE UNICODE _UNICODE)
target_link_options(process_child PRIVATE -municode)
target_link_libraries(process_child PRIVATE shell32)
lumadex_warnings(process_child)

target_sources(win32_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp)
target_compile_definitions(win32_tests PRIVATE PROCESS_CHILD_EXE=L"$<TARGET_FILE_NAME:process_child>")
add_dependencies(win32_tests process_child)
