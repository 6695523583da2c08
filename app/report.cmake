# The report writer (zeltrak_report), the message dump tool and their tests.
add_library(zeltrak_report ${CMAKE_CURRENT_LIST_DIR}/report_writer.cpp)
target_link_libraries(zeltrak_report PUBLIC zeltrak_app zeltrak_factory)

add_executable(zeltrak-dump ${CMAKE_CURRENT_LIST_DIR}/dump_tool.cpp)
target_link_libraries(zeltrak-dump PRIVATE zeltrak_factory)

# Against a recording fake base: the exact operations and bytes of the report.
zeltrak_test(report_writer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_writer_test.cpp
  LIBS zeltrak_report)

# The built programs run as a sysop runs them, in a temp directory; the JAM
# report is also read back by the npm module fidonet-jam (app/interop).
zeltrak_test(report_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/report_program_test.cpp
  LIBS zeltrak_factory)
add_dependencies(report_program_test zeltrak zeltrak-dump)
target_compile_definitions(report_program_test PRIVATE
  ZELTRAK_BINARY="$<TARGET_FILE:zeltrak>"
  ZELTRAK_DUMP_BINARY="$<TARGET_FILE:zeltrak-dump>"
  ZELTRAK_INTEROP_DIR="${CMAKE_CURRENT_LIST_DIR}/interop")
