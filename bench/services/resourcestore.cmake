# Pet resource store: how long a package commit and the start-up recovery scan block the caller.
hoverkin_add_benchmark(bench_services_resourcestore SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_resourcestore.cpp
  LIBS pawsel_services)
