add_executable(squish_bench squish_bench.cpp)
target_link_libraries(squish_bench PRIVATE zeltrak_squish benchmark::benchmark)
