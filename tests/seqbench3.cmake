# Tests of seqbench3.
