# The office way on Windows: the automation getters and the watchdog conversion, driven against a
# stand-in automation server of our own (no office suite exists on the test machine).
add_executable(fake_office_server fake_office/fake_office_server.cpp)
target_compile_definitions(fake_office_server PRIVATE UNICODE _UNICODE)
target_link_options(fake_office_server PRIVATE -mwindows -municode)
target_link_libraries(fake_office_server PRIVATE ole32 oleaut32 uuid user32 shell32)
lumadex_warnings(fake_office_server)
# COM interfaces have no virtual destructor by design: objects end through Release.
target_compile_options(fake_office_server PRIVATE -Wno-non-virtual-dtor)

target_sources(win32_tests PRIVATE com_test.cpp)
target_link_libraries(win32_tests PRIVATE lumadex_extract)
target_compile_definitions(win32_tests PRIVATE
  FAKE_OFFICE_EXE="$<TARGET_FILE_NAME:fake_office_server>")
add_dependencies(win32_tests fake_office_server)
