# Tests of seqbench1.
