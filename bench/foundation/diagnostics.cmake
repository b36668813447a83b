# Structured log lines and the diagnostics recorder's message handler.
hoverkin_add_benchmark(bench_foundation_diagnostics SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_diagnostics.cpp
  LIBS pawsel_foundation)
