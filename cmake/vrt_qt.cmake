# The Qt set-up shared by the GUI folders: Qt 5.15, and how their tests run.
# Tests that need no window run on the offscreen platform with Qt Quick's
# software scene graph (offscreen gives Qt Quick no OpenGL context); tests
# that grab a window run under `xvfb-run -a` instead.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2 Widgets Test QuickTest LinguistTools)

set(VRT_QT_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen" "QT_QUICK_BACKEND=software"
  "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/qt-runtime" "QML2_IMPORT_PATH=${CMAKE_BINARY_DIR}/qml")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/qt-runtime)
file(CHMOD ${CMAKE_BINARY_DIR}/qt-runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# vrt_qt_gtest(<target> <sources>... [LIBRARIES <libs>...] [ENVIRONMENT <NAME=value>])
# A GoogleTest program with a QApplication main (testing/qt_gtest_main.cpp,
# which chooses the offscreen platform and the software scene graph unless
# the environment names others) and QtTest's QSignalSpy and model tester,
# its cases discovered into CTest (run with the one ENVIRONMENT variable when
# given).
function(vrt_qt_gtest target)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;ENVIRONMENT" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} vrt_qt_gtest_main vrt_qt_sanitizer_suppressions Qt5::Test)
  if(ARG_ENVIRONMENT)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# vrt_qt_program_suppressions(<target>...)
# The GUI programs that the tests start carry the test programs' sanitizer
# suppressions in a sanitizer build of the tests only, so a normal build's
# programs stay as they are. Taken from the environment instead
# (LSAN_OPTIONS=suppressions=...), they would not reach a program that a
# test starts as another user with an environment of its own.
function(vrt_qt_program_suppressions)
  if((VRT_SANITIZE OR VRT_TSAN) AND TARGET vrt_qt_sanitizer_suppressions)
    foreach(target IN LISTS ARGN)
      target_link_libraries(${target} PRIVATE vrt_qt_sanitizer_suppressions)
    endforeach()
  endif()
endfunction()

# vrt_qt_quick_test(<name> <folder of tst_*.qml> <main source> [LIBRARIES <libs>...])
# A Qt Quick Test program over the QML test files of a folder, as one CTest test.
function(vrt_qt_quick_test name folder main)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  add_executable(${name} ${main})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} vrt_qt_sanitizer_suppressions Qt5::QuickTest Qt5::Qml Qt5::Quick)
  target_compile_definitions(${name} PRIVATE VRT_QML_IMPORT_DIR="${CMAKE_BINARY_DIR}/qml")
  add_test(NAME ${name} COMMAND ${name} -input ${folder})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${VRT_QT_TEST_ENVIRONMENT}")
endfunction()
