# Tests of seqbench2.
