# File stamps (the digest memo's view of a file) on the test prefix's drive.
target_sources(win32_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fs_test.cpp)
