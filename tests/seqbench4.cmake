# Tests of seqbench4.
