# Configures the project twice in scratch directories: once with CLI11 and
# nlohmann-json hidden (the configure must fail and name the packages and the
# install script), once with the tools turned off (it must succeed and say so
# exactly once). Run by ctest through cmake -P.
set(common -G "${GENERATOR}" -DCARTREE_BUILD_TESTS=OFF -DCARTREE_BUILD_BENCH=OFF
           -DCARTREE_BUILD_PYTHON=OFF)

foreach(hidden CLI11 nlohmann_json)
  file(REMOVE_RECURSE "${WORK}/${hidden}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/${hidden}" ${common}
            -DCMAKE_DISABLE_FIND_PACKAGE_${hidden}=ON
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0)
    message(FATAL_ERROR "configure without ${hidden} succeeded:\n${out}\n${err}")
  endif()
  if(NOT err MATCHES "the cartree command needs" OR NOT err MATCHES "tools/install-deps.sh"
     OR NOT err MATCHES "CARTREE_BUILD_TOOLS=OFF")
    message(FATAL_ERROR "configure without ${hidden} failed without the hint:\n${err}")
  endif()
endforeach()
if(NOT err MATCHES "nlohmann-json3-dev")
  message(FATAL_ERROR "the hint does not name the Debian package:\n${err}")
endif()

file(REMOVE_RECURSE "${WORK}/off")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}/off" ${common} -DCARTREE_BUILD_TOOLS=OFF
          -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure with the tools off failed:\n${out}\n${err}")
endif()
string(REGEX MATCHALL "CARTREE_BUILD_TOOLS is OFF" said "${out}${err}")
list(LENGTH said times)
if(NOT times EQUAL 1)
  message(FATAL_ERROR "a build without the tools said so ${times} times:\n${out}\n${err}")
endif()
file(REMOVE_RECURSE "${WORK}")
