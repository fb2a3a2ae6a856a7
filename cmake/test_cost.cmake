# vrt_test_cost(<test list> <seconds> <regex>...)
# A parallel ctest starts its tests in order of their COST, highest first,
# and knows no cost on a fresh build (its own timings,
# Testing/Temporary/CTestCostData.txt, come from a run, and take over once
# there). Without one, a case of minutes starts wherever its name falls and
# the whole run waits for it at the end. The GoogleTest cases of <test list>
# (the TEST_LIST of a gtest_discover_tests call of the same folder, made
# before this call; `<target>_TESTS` unless the call names another) whose
# names match one of <regex> get a COST of <seconds>, about their time on an
# idle machine.
function(vrt_test_cost list seconds)
  get_property(count DIRECTORY PROPERTY VRT_TEST_COST_FILES)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(DIRECTORY PROPERTY VRT_TEST_COST_FILES ${count})
  set(script "foreach(vrt_case IN LISTS ${list})\n")
  foreach(pattern IN LISTS ARGN)
    string(APPEND script "  if(vrt_case MATCHES [==[${pattern}]==])\n"
      "    set_tests_properties(\"\${vrt_case}\" PROPERTIES COST ${seconds})\n  endif()\n")
  endforeach()
  string(APPEND script "endforeach()\n")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/test_cost_${count}.cmake)
  file(WRITE ${file} "${script}")
  # Read by ctest after the discovered cases' own files, which set <test list>.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
