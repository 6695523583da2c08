# The driver, control file, log scan, detector and console: zeltrak_app.
add_library(zeltrak_app
  ${CMAKE_CURRENT_LIST_DIR}/driver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/control_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/binkd_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_sessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/binkd_scanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_scanner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/repeat_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console.cpp)
target_link_libraries(zeltrak_app PUBLIC zeltrak_support)

# The parts in process, the report writer replaced by a stand-in.
zeltrak_test(tracker_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/control_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log_scanner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/binkd_scanner_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/open_sessions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/repeat_calls_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/console_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/driver_test.cpp
  LIBS zeltrak_app)

# The built zeltrak run as a sysop runs it, once under a pseudo-terminal.
zeltrak_test(tracker_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tracker_program_test.cpp
  LIBS zeltrak_support util)
add_dependencies(tracker_program_test zeltrak)
target_compile_definitions(tracker_program_test PRIVATE
  ZELTRAK_BINARY="$<TARGET_FILE:zeltrak>"
  ZELTRAK_EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")

# Real binkd (a black box) makes the log: zeltrak reads a server's log after
# nodes polled it.
zeltrak_test(binkd_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/binkd_program_test.cpp
  LIBS zeltrak_app)
add_dependencies(binkd_program_test zeltrak zeltrak-dump)
target_compile_definitions(binkd_program_test PRIVATE
  ZELTRAK_BINARY="$<TARGET_FILE:zeltrak>"
  ZELTRAK_DUMP_BINARY="$<TARGET_FILE:zeltrak-dump>")
