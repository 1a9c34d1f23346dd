"""Running the programs: presets and builds, revisions, layouts, pinning,
the jobs of a sweep, the runner, its schedule and stopper, the records of
the cells and their reading back, calibration, callgrind's counts, the
libraries the programs load and the programs' output."""
