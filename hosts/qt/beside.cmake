# Runs the plug-in tests with a Qt plug-in directory that holds our plug-in
# and KDE's Targa plug-in (kimageformat-plugins) side by side: Qt must take
# ours. Says "skipped" (which the test's skip expression matches) when
# KDE's plug-in is not installed.
foreach(v PLUGIN KDE DIR TEST)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "beside.cmake needs -D${v}=...")
  endif()
endforeach()
if(NOT EXISTS ${KDE})
  message("skipped: KDE's Targa plug-in not found at ${KDE} (package kimageformat-plugins)")
  return()
endif()
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR}/imageformats)
file(CREATE_LINK ${PLUGIN} ${DIR}/imageformats/ifftga_qt.so SYMBOLIC)
file(CREATE_LINK ${KDE} ${DIR}/imageformats/kimg_tga.so SYMBOLIC)
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=${DIR}
                  TGAQT_TEST_PLUGIN_DIR=${DIR} ${TEST} --gtest_filter=Plugin.*:Conformance.*
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message(STATUS "${out}")
file(REMOVE_RECURSE ${DIR})
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "with KDE's plug-in beside ours, the tests failed (${rc})")
endif()
