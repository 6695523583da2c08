# The report writer (zeltrak_report), the message dump tool and their tests.
add_library(zeltrak_report
  ${CMAKE_CURRENT_LIST_DIR}/report_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vexnode_summary.cpp)
target_link_libraries(zeltrak_report PUBLIC zeltrak_app zeltrak_factory)

# The dump tool's command line and JSON, apart from the program for their tests.
add_library(zeltrak_dump ${CMAKE_CURRENT_LIST_DIR}/dump_options.cpp ${CMAKE_CURRENT_LIST_DIR}/dump_json.cpp)
target_link_libraries(zeltrak_dump PUBLIC zeltrak_support)
target_compile_definitions(zeltrak_dump PRIVATE ZELTRAK_VERSION="${PROJECT_VERSION}")
add_executable(zeltrak-dump ${CMAKE_CURRENT_LIST_DIR}/dump_tool.cpp)
target_link_libraries(zeltrak-dump PRIVATE zeltrak_dump zeltrak_factory)

# Against a recording fake base: the exact operations and bytes of the report.
zeltrak_test(report_writer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_writer_test.cpp
  LIBS zeltrak_report)

# The built programs run as a sysop runs them, in a temp directory; the JAM
# report is also read back by the npm module fidonet-jam (app/interop).
zeltrak_test(report_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_program_test.cpp
  LIBS zeltrak_factory zeltrak_testing)
add_dependencies(report_program_test zeltrak zeltrak-dump)
target_compile_definitions(report_program_test PRIVATE
  ZELTRAK_BINARY="$<TARGET_FILE:zeltrak>"
  ZELTRAK_DUMP_BINARY="$<TARGET_FILE:zeltrak-dump>"
  ZELTRAK_INTEROP_DIR="${CMAKE_CURRENT_LIST_DIR}/interop")
zeltrak_test(dump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dump_options_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dump_json_test.cpp
  LIBS zeltrak_dump)

# The built zeltrak-dump on areas of each format, as a sysop or a script runs it.
zeltrak_test(dump_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dump_program_test.cpp
  LIBS zeltrak_factory)
add_dependencies(dump_program_test zeltrak-dump)
target_compile_definitions(dump_program_test PRIVATE ZELTRAK_DUMP_BINARY="$<TARGET_FILE:zeltrak-dump>")

# The detector's trackerState() lives with the driver, which calls into the
# report: the report library comes again after the application's.
zeltrak_test(vexnode_summary_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexnode_summary_test.cpp
  LIBS zeltrak_report zeltrak_app zeltrak_report)
