"""A result directory on disk: files written whole, and its context read
back."""
