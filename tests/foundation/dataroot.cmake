# The data root's settled form.
hoverkin_add_test(tst_data_root SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_data_root.cpp
  LIBS pawsel_foundation TIMEOUT 60)
