# Installation and packaging: the program, a pkg-config file and a CMake
# package config (ifftga::ifftga), and the test that builds a small C
# consumer against an installed tree with each of them.
include(CMakePackageConfigHelpers)

if(TARGET tga)
  install(TARGETS tga RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# pkg-config: the headers live in include/ifftga.
set(IFFTGA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
set(IFFTGA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/ifftga")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(IFFTGA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(IFFTGA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/ifftga")
endif()
# The prefix is found from the file's own place, so `cmake --install --prefix`
# anywhere gives a working file.
file(RELATIVE_PATH IFFTGA_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" IFFTGA_PC_UP "${IFFTGA_PC_UP}")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/ifftga.pc CONTENT
"prefix=\${pcfiledir}/${IFFTGA_PC_UP}
exec_prefix=\${prefix}
libdir=${IFFTGA_PC_LIBDIR}
includedir=${IFFTGA_PC_INCLUDEDIR}

Name: ifftga
Description: ${PROJECT_DESCRIPTION}
Version: ${PROJECT_VERSION}
Libs: -L\${libdir} -lifftga
Libs.private: -lpthread -ldl -lrt
Cflags: -I\${includedir}
")
install(FILES ${PROJECT_BINARY_DIR}/ifftga.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# CMake package: find_package(ifftga) gives the imported target ifftga::ifftga.
set(IFFTGA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ifftga)
install(EXPORT ifftgaTargets NAMESPACE ifftga:: FILE ifftgaTargets.cmake DESTINATION ${IFFTGA_CMAKE_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/ifftgaConfig.cmake.in
"@PACKAGE_INIT@

include(\"\${CMAKE_CURRENT_LIST_DIR}/ifftgaTargets.cmake\")
set_and_check(ifftga_INCLUDE_DIR \"@PACKAGE_CMAKE_INSTALL_INCLUDEDIR@/ifftga\")
check_required_components(ifftga)
")
configure_package_config_file(${PROJECT_BINARY_DIR}/ifftgaConfig.cmake.in ${PROJECT_BINARY_DIR}/ifftgaConfig.cmake
  INSTALL_DESTINATION ${IFFTGA_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ifftgaConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ifftgaConfig.cmake ${PROJECT_BINARY_DIR}/ifftgaConfigVersion.cmake
  DESTINATION ${IFFTGA_CMAKE_DIR})

if(IFFTGA_TESTS)
  # The command-line tests run the program, so building them builds it.
  if(TARGET test_cli AND TARGET tga)
    add_dependencies(test_cli tga)
  endif()

  # Installs this build into a fresh prefix and builds and runs a C consumer
  # against it, once through find_package and once through pkg-config.
  set(IFFTGA_CONSUMER_FLAGS "")
  if(IFFTGA_SANITIZE)
    set(IFFTGA_CONSUMER_FLAGS "-fsanitize=address,undefined")
  endif()
  add_test(NAME package_consumer
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/package
      -DWORK_DIR=${PROJECT_BINARY_DIR}/package-test
      -DSAMPLE=${PROJECT_SOURCE_DIR}/samples/sample.tga
      -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
      -DBINDIR=${CMAKE_INSTALL_BINDIR}
      -DC_COMPILER=${CMAKE_C_COMPILER}
      -DCONSUMER_FLAGS=${IFFTGA_CONSUMER_FLAGS}
      -DGENERATOR=${CMAKE_GENERATOR}
      -DTOOL=$<TARGET_EXISTS:tga>
      -DWERROR=$<BOOL:${IFFTGA_WERROR}>
      -DTOOL_OUT=$<IF:$<BOOL:${IFFTGA_TOOL_PNG}>,sample.png,sample.ppm>
      -P ${PROJECT_SOURCE_DIR}/tests/package/run.cmake)
  set_tests_properties(package_consumer PROPERTIES TIMEOUT 300)
endif()
