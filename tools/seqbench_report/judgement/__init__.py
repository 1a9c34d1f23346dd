"""What the figures say, as data: per-cell summaries, the cells of a
counts run, paired and unpaired tests, verdicts, rounds, and the agreement
of counts and times."""
