# Handing files to the desktop: the clipboard object, the shell's default action (its success path
# opens window_child through an association the test registers), message boxes and the locale.
target_sources(win32_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/desktop_test.cpp)
