"""The suite's vocabulary, shared by every layer: its programs, cases and
names, the allocators, how a figure reads, statistics and the failures."""
