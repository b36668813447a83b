# Requests to hosts that never resolve fail without a lookup.
hoverkin_add_test(tst_reserved_host_network SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_reserved_host_network.cpp
  LIBS pawsel_foundation TIMEOUT 60)
