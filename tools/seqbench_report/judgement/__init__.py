"""What the figures say, as data: per-cell summaries, paired and unpaired
tests, verdicts, rounds, and the agreement of counts and times."""
