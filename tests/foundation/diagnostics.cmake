# Error value, structured log lines, local diagnostics and the UI feedback trace.
hoverkin_add_test(tst_foundation_apperror SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_apperror.cpp
  LIBS pawsel_foundation Qt6::Qml)
hoverkin_add_test(tst_foundation_diagnosticlog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_diagnosticlog.cpp
  LIBS pawsel_foundation)
hoverkin_add_test(tst_foundation_localdiagnostics
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_localdiagnostics.cpp ${CMAKE_CURRENT_LIST_DIR}/diagnostics_test_support.h
  LIBS pawsel_foundation)
hoverkin_add_test(tst_foundation_diagnosticcapture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_diagnosticcapture.cpp ${CMAKE_CURRENT_LIST_DIR}/diagnostics_test_support.h
  LIBS pawsel_foundation)
hoverkin_add_test(tst_foundation_uifeedbacktrace SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_uifeedbacktrace.cpp
  LIBS pawsel_foundation Qt6::Qml)
