# The notification-area icon (taskbaricon).
target_sources(win32_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tray_test.cpp)
target_link_libraries(win32_tests PRIVATE lumadex_taskbaricon)
