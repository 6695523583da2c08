# The command line of zeltrak, apart from the run it starts.
add_library(zeltrak_options ${CMAKE_CURRENT_LIST_DIR}/options.cpp)
target_compile_definitions(zeltrak_options PRIVATE ZELTRAK_VERSION="${PROJECT_VERSION}")

add_executable(zeltrak ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(zeltrak PRIVATE zeltrak_options zeltrak_app zeltrak_report)

zeltrak_test(options_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
  LIBS zeltrak_options)
target_compile_definitions(options_test PRIVATE ZELTRAK_VERSION="${PROJECT_VERSION}")

# The built zeltrak with its options, run as a sysop runs it.
zeltrak_test(program_options_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_options_test.cpp
  LIBS zeltrak_factory)
add_dependencies(program_options_test zeltrak)
target_compile_definitions(program_options_test PRIVATE
  ZELTRAK_BINARY="$<TARGET_FILE:zeltrak>" ZELTRAK_VERSION="${PROJECT_VERSION}")
