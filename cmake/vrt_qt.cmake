# The Qt set-up shared by the GUI folders: Qt 5.15, and how their tests run.
# Tests that need no window run on the offscreen platform with Qt Quick's
# software scene graph (offscreen gives Qt Quick no OpenGL context); tests
# that grab a window run under `xvfb-run -a` instead.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2 Widgets Test QuickTest LinguistTools)

set(VRT_QT_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen" "QT_QUICK_BACKEND=software"
  "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/qt-runtime" "QML2_IMPORT_PATH=${CMAKE_BINARY_DIR}/qml")
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/qt-runtime)
file(CHMOD ${CMAKE_BINARY_DIR}/qt-runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# VRT_XVFB_PROGRAM_ENVIRONMENT: what a test that runs a Qt program under
# `xvfb-run -a env` gives the program beside its X display. In an
# AddressSanitizer build, Mesa's software driver, which the program loads
# for OpenGL, is unloaded again at exit, before the leak check, and its
# frames lose their names: what it keeps could no longer be told from a
# leak of ours by its library. The preloaded helper keeps the driver
# mapped to the end (testing/keep_loaded.c), where what the driver holds
# is still reached from its globals.
set(VRT_XVFB_PROGRAM_ENVIRONMENT)
if(VRT_SANITIZE)
  find_file(VRT_MESA_SOFTWARE_DRIVER swrast_dri.so PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri NO_DEFAULT_PATH)
  if(VRT_MESA_SOFTWARE_DRIVER)
    # The runtime checks that it is the first library of the program; the
    # preloaded helper comes before it (it does not replace the allocator).
    set(VRT_XVFB_PROGRAM_ENVIRONMENT "LD_PRELOAD=$<TARGET_FILE:vrt_keep_loaded>"
      "VRT_KEEP_LOADED=${VRT_MESA_SOFTWARE_DRIVER}" "ASAN_OPTIONS=verify_asan_link_order=0")
  endif()
endif()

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
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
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

# vrt_qml_compiled_units(<out> <name> <qrc>...)
# The QML and JavaScript files of the resource files compiled ahead of time
# by qmlcachegen, into the sources listed in <out>: a window's first start
# then loads byte code instead of compiling some hundred files on the main
# thread (the disk cache helps only a second start). The files stay in the
# resources as they are (tests and tools read them); a loader registered
# when the library loads hands the engine each compiled unit by its
# resource path. <name> names the loader's start-up function and must be
# unique to the program.
get_target_property(VRT_QT_QMAKE Qt5::qmake IMPORTED_LOCATION)
get_filename_component(VRT_QT_BIN ${VRT_QT_QMAKE} DIRECTORY)
find_program(VRT_QMLCACHEGEN qmlcachegen HINTS ${VRT_QT_BIN} REQUIRED)
function(vrt_qml_compiled_units out name)
  get_target_property(rcc Qt5::rcc IMPORTED_LOCATION)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/qmlcache_${name})
  set(units)
  set(resources)
  foreach(qrc IN LISTS ARGN)
    get_filename_component(qrc ${qrc} ABSOLUTE)
    list(APPEND resources ${qrc})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qrc})
    execute_process(COMMAND ${rcc} -list ${qrc} OUTPUT_VARIABLE files RESULT_VARIABLE listed)
    if(NOT listed EQUAL 0)
      message(FATAL_ERROR "rcc cannot list ${qrc}")
    endif()
    string(REGEX REPLACE "[\r\n]+" ";" files "${files}")
    foreach(file IN LISTS files)
      if(NOT file MATCHES "\\.(qml|js|mjs)$")
        continue()
      endif()
      string(MD5 key "${qrc}:${file}")
      get_filename_component(base ${file} NAME)
      string(REPLACE "." "_" base ${base})
      set(unit ${folder}/${base}_${key}.cpp)
      add_custom_command(OUTPUT ${unit}
        COMMAND ${VRT_QMLCACHEGEN} --resource=${qrc} ${file} -o ${unit}
        DEPENDS ${file} ${qrc} VERBATIM)
      list(APPEND units ${unit})
    endforeach()
  endforeach()
  # The loader's file name tells qmlcachegen to write a loader; the mapping
  # with no new resource gives it a start-up function of its own
  # (qInitResources_<name>) that registers the units and nothing else.
  set(loader ${folder}/qmlcache_loader.cpp)
  add_custom_command(OUTPUT ${loader}
    COMMAND ${VRT_QMLCACHEGEN} --resource-file-mapping=${name}.qrc= ${resources} -o ${loader}
    DEPENDS ${resources} VERBATIM)
  set(${out} ${units} ${loader} PARENT_SCOPE)
endfunction()
