seqbench_test(perf_cnt_test SOURCES perf_cnt_test.cpp)
seqbench_test(quick_sort_test SOURCES quick_sort_test.cpp)
seqbench_test(random_test SOURCES random_test.cpp)
