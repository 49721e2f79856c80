# Installs the build into a fresh prefix and runs the plug-in tests against
# the plug-in installed there: the plug-in lies in Qt's plug-in directory
# below the prefix and finds the installed module by itself.
foreach(v BUILD_DIR PREFIX PLUGINDIR TEST)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "installed.cmake needs -D${v}=...")
  endif()
endforeach()
if(IS_ABSOLUTE "${PLUGINDIR}")
  message(STATUS "the plug-in directory is absolute (${PLUGINDIR}): nothing to test below a prefix")
  return()
endif()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}): ${err}")
endif()
set(plugin ${PREFIX}/${PLUGINDIR}/ifftga_qt.so)
if(NOT EXISTS ${plugin})
  message(FATAL_ERROR "not installed: ${plugin}")
endif()

# The module it needs resolves to the installed one, without a library path.
execute_process(COMMAND ldd ${plugin} OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
string(REGEX MATCH "libifftga\\.so\\.1 => [^ ]+" dep "${deps}")
string(REPLACE "libifftga.so.1 => " "" dep "${dep}")
if(dep)
  file(REAL_PATH ${dep} dep)
  file(REAL_PATH ${PREFIX} prefix_real)
endif()
if(NOT dep OR NOT dep MATCHES "^${prefix_real}/")
  message(FATAL_ERROR "the installed plug-in does not find the installed module:\n${deps}")
endif()

get_filename_component(imageformats ${plugin} DIRECTORY)
get_filename_component(plugins ${imageformats} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=${plugins}
                  TGAQT_TEST_PLUGIN_DIR=${plugins}
                  ${TEST} --gtest_filter=Plugin.*:Conformance.*:Write.*
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the tests through the installed plug-in failed (${rc})")
endif()
file(REMOVE_RECURSE ${PREFIX})
