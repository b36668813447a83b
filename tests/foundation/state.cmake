# Settings, session, credential and small state-file stores.
hoverkin_add_test(tst_app_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_settings.cpp
  LIBS pawsel_foundation TIMEOUT 60)
