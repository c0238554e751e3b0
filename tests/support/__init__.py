"""Support code shared by the whole-program tests and the benchmarks (standard library only)."""
