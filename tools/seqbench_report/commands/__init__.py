"""One module per command: each checks its options into a plan, calls the
layers below and chooses the writers."""
