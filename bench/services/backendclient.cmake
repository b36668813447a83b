# The download benchmark talks to the local fake backend, compiled in here because benchmark
# builds leave the test tree out.
hoverkin_add_benchmark(bench_services SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_services.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/fakebackend/FakeBackend.cpp
  ${CMAKE_SOURCE_DIR}/tests/telemetry/support/LoopbackHttpServer.cpp
  LIBS pawsel_services Qt6::Network)
target_include_directories(bench_services PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/support/fakebackend ${CMAKE_SOURCE_DIR}/tests/telemetry/support)
