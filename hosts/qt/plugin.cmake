# Builds, installs and tests the plug-in for one Qt major version, given in
# IFFTGA_QT_MAJOR; included by qt5/ and qt6/, so each has a directory scope
# of its own for its Qt's imported targets.
set(major ${IFFTGA_QT_MAJOR})
set(src ${CMAKE_CURRENT_LIST_DIR})
if(major EQUAL 5)
  set(qt_min 5.15)
  set(qt_package qtbase5-dev)
else()
  set(qt_min 6.2)
  set(qt_package qt6-base-dev)
endif()

find_package(Qt${major} ${qt_min} QUIET COMPONENTS Core Gui)
if(NOT Qt${major}Gui_FOUND)
  message(STATUS "Qt ${major} development files not found (Debian: ${qt_package}): the Qt ${major} image plug-in is off")
  return()
endif()

set(plugin ifftga_qt${major})
add_library(${plugin} MODULE ${src}/tgaqt.cpp ${src}/tgaqt_stream.cpp ${src}/tgaqt.h)
# The module through its public headers only (the include directory of the
# shared module's target), like every other host.
target_link_libraries(${plugin} PRIVATE Qt${major}::Gui ifftga)
target_compile_definitions(${plugin} PRIVATE QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII)
# The build puts it into imageformats/ below this directory, which is then a
# Qt plug-in path holding nothing but this plug-in. Of two plug-ins for one
# format in one directory Qt takes the first by file name: "ifftga_qt.so"
# comes before KDE's "kimg_tga.so".
set_target_properties(${plugin} PROPERTIES
  AUTOMOC ON
  PREFIX ""
  OUTPUT_NAME ifftga_qt
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/imageformats
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)

# Qt's plug-in directory, as its qmake reports it, relative to Qt's prefix:
# the plug-in installs there below CMAKE_INSTALL_PREFIX, so that a prefix of
# /usr puts it where Debian's Qt looks.
set(qt_qmake "")
if(TARGET Qt${major}::qmake)
  get_target_property(qt_qmake Qt${major}::qmake LOCATION)
endif()
set(qt_plugins "")
set(qt_prefix "")
if(qt_qmake)
  execute_process(COMMAND ${qt_qmake} -query QT_INSTALL_PLUGINS OUTPUT_VARIABLE qt_plugins
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${qt_qmake} -query QT_INSTALL_PREFIX OUTPUT_VARIABLE qt_prefix
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT qt_plugins AND DEFINED QT${major}_INSTALL_PLUGINS)
  set(qt_plugins ${QT${major}_INSTALL_PLUGINS})
endif()
set(qt_plugins_abs "${qt_plugins}")
if(qt_plugins AND qt_prefix AND IS_ABSOLUTE "${qt_plugins}")
  string(FIND "${qt_plugins}/" "${qt_prefix}/" at)
  if(at EQUAL 0)
    file(RELATIVE_PATH qt_plugins "${qt_prefix}" "${qt_plugins}")
  endif()
endif()
if(NOT qt_plugins)
  set(qt_plugins ${CMAKE_INSTALL_LIBDIR}/qt${major}/plugins)
endif()
set(IFFTGA_QT${major}_PLUGINDIR "${qt_plugins}/imageformats" CACHE STRING
    "Where the Qt ${major} image plug-in is installed (relative: below CMAKE_INSTALL_PREFIX)")
set(plugindir ${IFFTGA_QT${major}_PLUGINDIR})
if(NOT IS_ABSOLUTE "${plugindir}")
  set(plugindir_full ${CMAKE_INSTALL_PREFIX}/${plugindir})
else()
  set(plugindir_full ${plugindir})
endif()
message(STATUS "Qt ${Qt${major}Gui_VERSION}: the image plug-in is built; it installs into ${plugindir_full}")

# The installed plug-in finds the installed module from its own place.
set(libdir_full ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH up ${plugindir_full} ${libdir_full})
set_target_properties(${plugin} PROPERTIES INSTALL_RPATH "\$ORIGIN/${up}")
install(TARGETS ${plugin} LIBRARY DESTINATION ${plugindir})

if(IFFTGA_TESTS)
  include(GoogleTest)
  set(test test_tgaqt${major})
  add_executable(${test} ${src}/test_tgaqt.cpp)
  target_link_libraries(${test} PRIVATE Qt${major}::Gui ifftga GTest::gtest)
  target_include_directories(${test} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${test} PRIVATE
    IFFTGA_TESTDATA="${IFFTGA_TESTDATA}"
    TGAQT_PLUGIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_dependencies(${test} ${plugin})
  # Headless, and Qt's plug-in path holds our plug-in alone (the test also
  # sets it as the only library path).
  gtest_discover_tests(${test} DISCOVERY_TIMEOUT 120 TEST_PREFIX "qt${major}."
    PROPERTIES TIMEOUT 600
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_PLUGIN_PATH=${CMAKE_CURRENT_BINARY_DIR}")

  # Beside KDE's Targa plug-in in one directory, as after an install into
  # Qt's own plug-in directory: ours is the one Qt takes (Debian ships KDE's
  # image plug-ins for Qt 5).
  if(major EQUAL 5)
    add_test(NAME ${test}_beside_kde
      COMMAND ${CMAKE_COMMAND} -DPLUGIN=$<TARGET_FILE:${plugin}> -DKDE=${qt_plugins_abs}/imageformats/kimg_tga.so
        -DDIR=${CMAKE_CURRENT_BINARY_DIR}/beside-kde -DTEST=$<TARGET_FILE:${test}> -P ${src}/beside.cmake)
    set_tests_properties(${test}_beside_kde PROPERTIES
      SKIP_REGULAR_EXPRESSION "skipped: KDE's Targa plug-in not found")
  endif()

  # The installed plug-in: `cmake --install` into a fresh prefix, then the
  # test program reads and writes through the plug-in found there.
  add_test(NAME ${test}_installed
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DPREFIX=${CMAKE_CURRENT_BINARY_DIR}/install-test -DPLUGINDIR=${plugindir}
      -DTEST=$<TARGET_FILE:${test}> -P ${src}/installed.cmake)
endif()
