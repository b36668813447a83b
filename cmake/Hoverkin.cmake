# Shared build settings for every target of the project.

set(HOVERKIN_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
set(HOVERKIN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

function(hoverkin_target_defaults target)
  target_compile_options(${target} PRIVATE ${HOVERKIN_WARNINGS})
  target_compile_definitions(${target} PRIVATE QT_MESSAGELOGCONTEXT)
  if(HOVERKIN_SANITIZE)
    target_compile_options(${target} PRIVATE ${HOVERKIN_SANITIZER_FLAGS})
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()

# Takes the shared precompiled header (below) for a target that links Qt and has the defaults above.
function(hoverkin_use_pch target)
  if(HOVERKIN_PRECOMPILED_HEADERS)
    # -pthread defines _REENTRANT: the libraries that reach the credential store take it from
    # libsecret's flags, so every user of the header and its owner take it too.
    target_compile_options(${target} PRIVATE -pthread)
    target_precompile_headers(${target} REUSE_FROM hoverkin_pch)
  endif()
endfunction()

# The Qt headers nearly every file of the project includes, parsed once into one precompiled header
# that every library, test and benchmark takes (hoverkin_use_pch): parsing them took most of the time
# of compiling a test. GCC takes a precompiled header only where the compile options match and where
# every macro defined when it was made is defined alike: all these targets share the options above,
# and the owner defines only QT_CORE_LIB, QT_MESSAGELOGCONTEXT and _REENTRANT, which they all define
# too. Further definitions of a target (the QT_<module>_LIB of what it links, its own) are fine as
# long as none of these headers looks at them, which rules out QtTest: qtest.h checks QT_GUI_LIB and
# QT_WIDGETS_LIB, and its test data paths differ per folder. A target whose options differ gets a
# warning (-Winvalid-pch) and parses the headers itself. ccache caches such compilations only with
# the sloppiness that scripts/test sets.
option(HOVERKIN_PRECOMPILED_HEADERS "Share one precompiled header of common Qt headers between all targets" ON)
if(HOVERKIN_PRECOMPILED_HEADERS)
  add_library(hoverkin_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  target_link_libraries(hoverkin_pch PRIVATE Qt6::Core)
  target_include_directories(hoverkin_pch PRIVATE
    $<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:Qt6::Network,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:Qt6::Qml,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:Qt6::Quick,INTERFACE_INCLUDE_DIRECTORIES>)
  set_target_properties(hoverkin_pch PROPERTIES AUTOMOC OFF)
  target_precompile_headers(hoverkin_pch PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:<QtCore/QtCore$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<QtGui/QGuiApplication$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<QtGui/QImage$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<QtGui/QWindow$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<QtNetwork/QNetworkAccessManager$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<QtNetwork/QNetworkReply$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<QtQml/QQmlEngine$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<QtQuick/QQuickItem$<ANGLE-R>>
    $<$<COMPILE_LANGUAGE:CXX>:<QtQuick/QQuickWindow$<ANGLE-R>>)
  hoverkin_target_defaults(hoverkin_pch)
  target_compile_options(hoverkin_pch PRIVATE -pthread)
endif()

# hoverkin_add_library(<area> SOURCES ... [DEPENDS targets...] [QT components...])
# Creates the static library pawsel_<area>; public headers live in <area>/include/<area>/.
function(hoverkin_add_library area)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;QT" ${ARGN})
  set(target pawsel_${area})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set(qtlibs Qt6::Core)
  foreach(c IN LISTS ARG_QT)
    list(APPEND qtlibs Qt6::${c})
  endforeach()
  target_link_libraries(${target} PUBLIC ${qtlibs} ${ARG_DEPENDS})
  # The public headers need C++20: say so, so that every user compiles them with it.
  target_compile_features(${target} PUBLIC cxx_std_20)
  hoverkin_target_defaults(${target})
  hoverkin_use_pch(${target})
endfunction()

set(HOVERKIN_XVFB_RUNNER "${CMAKE_SOURCE_DIR}/cmake/run-with-xvfb.sh")
set(HOVERKIN_ISOLATED_RUNNER "${CMAKE_SOURCE_DIR}/cmake/run-isolated.sh")
set(HOVERKIN_LSAN_SUPPRESSIONS "${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
# For a test whose windows render with Mesa's software driver on a plain QQuickWindow: the driver
# is unloaded when the X connection closes, and what it keeps from its configuration lookup is then
# reported from an unknown module, out of the suppressions' reach. Unwinding each allocation in
# full names the GLX frames below it, which the suppressions cover. It costs time, so only such tests
# take it.
set(HOVERKIN_FULL_UNWIND_ENV
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:detect_stack_use_after_return=0:fast_unwind_on_malloc=0")

# hoverkin_add_test(<name> SOURCES ... LIBS ... [DISPLAY] [TIMEOUT s] [LABELS ...] [ENV ...] [WRAPPER cmd...])
# A Qt Test executable registered with CTest. DISPLAY runs it under its own Xvfb server with
# the xcb platform (needed for anything that is drawn); otherwise it runs on the offscreen platform.
# SOFTWARE_RENDERER runs it a second time, as <name>_software, on Qt Quick's software renderer
# (which the program takes where OpenGL is a CPU rasterizer).
# Every test runs with a private HOME, XDG folders, temporary folder and shader/QML caches.
function(hoverkin_add_test name)
  cmake_parse_arguments(ARG "DISPLAY;SOFTWARE_RENDERER" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;WRAPPER" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  # Fixtures shared by the tests of several areas.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  hoverkin_target_defaults(${name})
  hoverkin_use_pch(${name})
  set(cmd $<TARGET_FILE:${name}>)
  if(ARG_WRAPPER)
    set(cmd ${ARG_WRAPPER} ${cmd})
  endif()
  if(ARG_DISPLAY)
    set(cmd ${HOVERKIN_XVFB_RUNNER} ${cmd})
    set(platform xcb)
  else()
    set(platform offscreen)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 240)
  endif()
  # Qt Test's own watchdog (300 s per test function by default) must never cut a test function
  # before CTest's time-out for the whole test does.
  math(EXPR function_timeout_ms "${ARG_TIMEOUT} * 1000")
  set(variants "${name}=")
  if(ARG_SOFTWARE_RENDERER)
    list(APPEND variants "${name}_software=software")
  endif()
  foreach(variant IN LISTS variants)
    string(REPLACE "=" ";" variant "${variant}")
    list(GET variant 0 test_name)
    list(LENGTH variant parts)
    set(quick_backend "")
    if(parts GREATER 1)
      list(GET variant 1 quick_backend)
    endif()
    add_test(NAME ${test_name} COMMAND ${HOVERKIN_ISOLATED_RUNNER} ${cmd})
    if(ARG_DISPLAY)
      # A drawn test runs an X server and a rasterizer beside itself and checks timings of what it
      # draws: CTest counts it as two of its parallel jobs, so that a run of many at once leaves
      # their renders the time they need.
      set_tests_properties(${test_name} PROPERTIES PROCESSORS 2)
    endif()
    set_tests_properties(${test_name} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      LABELS "${ARG_LABELS}"
      ENVIRONMENT "QT_QPA_PLATFORM=${platform};QTEST_FUNCTION_TIMEOUT=${function_timeout_ms};QT_MEDIA_BACKEND=ffmpeg;QT_QUICK_BACKEND=${quick_backend};ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0:detect_stack_use_after_return=0;LSAN_OPTIONS=suppressions=${HOVERKIN_LSAN_SUPPRESSIONS}:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;QT_LOGGING_RULES=*.debug=false;${ARG_ENV}")
  endforeach()
endfunction()

# hoverkin_add_benchmark(<name> SOURCES ... LIBS ...): a Google Benchmark program, not part of the test run.
function(hoverkin_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
  hoverkin_target_defaults(${name})
  hoverkin_use_pch(${name})
endfunction()
