"""One module per format a person or a program reads: the terminal
summary, report.md, the page and its charts, results.json."""
