# The extraction pool (worker processes with a private folder, the protocol, deadlines) against a
# stand-in worker of our own that answers, crashes, hangs, starts a grandchild and breaks the stream.
# The pool's sources are plain C++ over the platform layer; here they are built for Windows.
add_library(lumadex_pool_win STATIC
  ${PROJECT_SOURCE_DIR}/src/qutils/extractpool.cpp
  ${PROJECT_SOURCE_DIR}/src/qutils/workerproto.cpp
  ${PROJECT_SOURCE_DIR}/src/qutils/textcache.cpp)
target_link_libraries(lumadex_pool_win PUBLIC lumadex_extract)
lumadex_warnings(lumadex_pool_win)

add_executable(pool_worker pool_worker.cpp)
target_link_options(pool_worker PRIVATE -municode)
target_link_libraries(pool_worker PRIVATE lumadex_pool_win)
lumadex_warnings(pool_worker)

target_sources(win32_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pool_test.cpp)
target_link_libraries(win32_tests PRIVATE lumadex_pool_win)
target_compile_definitions(win32_tests PRIVATE POOL_WORKER_EXE=L"$<TARGET_FILE_NAME:pool_worker>")
add_dependencies(win32_tests pool_worker)
