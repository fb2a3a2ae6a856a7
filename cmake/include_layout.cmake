# Run as a test (cmake -DROOT=<source tree> -P include_layout.cmake): no
# source includes a file of another deliverable by a relative path that
# climbs out of its own folder. Code two deliverables share is a target of
# its own with its own include folder, which both link.
set(DELIVERABLES hlcrypt v4proto v3proto quillan vrt/core vrt/vrttlsd vrt/vrtd storage qmlcomponents gui programs bench
    testing)
set(violations "")
foreach(deliverable IN LISTS DELIVERABLES)
  set(top "${ROOT}/${deliverable}")
  file(GLOB_RECURSE sources LIST_DIRECTORIES false
       "${top}/*.c" "${top}/*.cc" "${top}/*.cpp" "${top}/*.h" "${top}/*.hpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
    get_filename_component(folder "${source}" DIRECTORY)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
      get_filename_component(target "${folder}/${included}" ABSOLUTE)
      string(FIND "${target}" "${top}/" at)
      if(NOT at EQUAL 0)
        file(RELATIVE_PATH shown "${ROOT}" "${source}")
        string(APPEND violations "\n  ${shown}: \"${included}\" leaves ${deliverable}/")
      endif()
    endforeach()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "Includes across deliverables by relative path:${violations}")
endif()
