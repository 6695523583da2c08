add_executable(jam_bench ${CMAKE_CURRENT_LIST_DIR}/jam_bench.cpp)
target_link_libraries(jam_bench PRIVATE zeltrak_jam benchmark::benchmark)
