"""Running the programs: presets and builds, revisions, layouts, pinning,
the runner and its schedule, calibration, callgrind's counts and the
programs' output."""
