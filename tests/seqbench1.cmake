# Tests of seqbench1.
seqbench_test(array_sorts_test SOURCES array_sorts_test.cpp LIBS pthread)
seqbench_test(seqbench1_texts_test SOURCES seqbench1_texts_test.cpp)
seqbench_test(seqbench1_benchmark_test SOURCES seqbench1_benchmark_test.cpp)
seqbench_test(seqbench1_output_test SOURCES seqbench1_output_test.cpp
              PROGRAMS seqbench1-int seqbench1-double)
