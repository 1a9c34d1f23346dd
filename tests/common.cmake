seqbench_test(perf_cnt_test SOURCES perf_cnt_test.cpp)
