# Tests of seqbench4.
seqbench_test(seqbench4_unit_test
  SOURCES seqbench4_texts_test.cpp seqbench4_hooks_test.cpp
          seqbench4_rebuild_test.cpp seqbench4_checks_test.cpp
          seqbench4_alloc_probe.cpp
  LIBS Boost::headers)
seqbench_test(seqbench4_output_test
  SOURCES seqbench4_output_test.cpp
  PROGRAMS seqbench4-int seqbench4-double seqbench4-string seqbench4-smpclass)
