add_executable(hudson_bench hudson_bench.cpp)
target_link_libraries(hudson_bench PRIVATE zeltrak_hudson benchmark::benchmark)
