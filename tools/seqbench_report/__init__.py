"""seqbench-report: drives the seqbench programs and turns their tables into
CSV files, a markdown report, report.html and its charts."""
