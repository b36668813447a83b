# Settings, session, credential and small state-file stores.
hoverkin_add_test(tst_app_settings SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_settings.cpp
  LIBS pawsel_foundation TIMEOUT 60)
hoverkin_add_test(tst_session SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_session.cpp
  LIBS pawsel_foundation TIMEOUT 60)
hoverkin_add_test(tst_state_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_state_files.cpp
  LIBS pawsel_foundation TIMEOUT 60)
# Against a real keyring daemon on a private session bus, stopped again afterwards.
hoverkin_add_test(tst_secret_service_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_secret_service_store.cpp
  LIBS pawsel_foundation TIMEOUT 60
  WRAPPER ${CMAKE_CURRENT_LIST_DIR}/run-with-keyring.sh)
hoverkin_add_test(tst_state_qml SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_state_qml.cpp
  LIBS pawsel_foundation Qt6::Qml TIMEOUT 60)
# Writes cut short by a file-size limit, for every store that writes atomically.
hoverkin_add_test(tst_failed_writes SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_failed_writes.cpp
  LIBS pawsel_foundation TIMEOUT 60)
# The one reader and writer of data-root files and the INI settings on them, against damaged entries.
hoverkin_add_test(tst_safe_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_safe_files.cpp
  LIBS pawsel_foundation TIMEOUT 60)
