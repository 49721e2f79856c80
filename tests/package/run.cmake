# Installs the build into a fresh prefix, then builds and runs the consumer
# against the installed tree with find_package and with pkg-config, and runs
# the installed program, which must find the installed module by itself.
foreach(v BUILD_DIR SOURCE_DIR WORK_DIR SAMPLE LIBDIR BINDIR C_COMPILER GENERATOR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "run.cmake needs -D${v}=...")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(f ${LIBDIR}/pkgconfig/ifftga.pc ${LIBDIR}/cmake/ifftga/ifftgaConfig.cmake
          ${LIBDIR}/cmake/ifftga/ifftgaConfigVersion.cmake ${LIBDIR}/cmake/ifftga/ifftgaTargets.cmake
          include/ifftga/ifftga.h include/ifftga/cpbase.h)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

set(env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR})

# 1. find_package
# Warnings stop the consumer's build where they stop the project's.
set(werror "")
if(WERROR)
  set(werror -Werror)
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-build -G ${GENERATOR} -DWERROR=${WERROR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix}
    "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${env} ${WORK_DIR}/cmake-build/consumer ${WORK_DIR}/find-package.tga)

# 2. pkg-config
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config is needed for this test (Debian package pkgconf)")
endif()
block()
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --cflags ifftga OUTPUT_VARIABLE cflags OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc1)
  execute_process(COMMAND ${PKG_CONFIG} --libs ifftga OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc2)
  if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know the installed ifftga")
  endif()
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  separate_arguments(extra UNIX_COMMAND "${CONSUMER_FLAGS}")
  run(${C_COMPILER} -std=c11 -pedantic -Wall -Wextra ${werror} -D_POSIX_C_SOURCE=200809L ${extra} ${cflags}
      ${SOURCE_DIR}/consumer.c -o ${WORK_DIR}/consumer-pc ${libs})
  run(${env} ${WORK_DIR}/consumer-pc ${WORK_DIR}/pkg-config.tga)
endblock()

# 3. the installed program finds the installed module beside it.
if(TOOL)
  if(NOT EXISTS ${prefix}/${BINDIR}/tga)
    message(FATAL_ERROR "not installed: ${BINDIR}/tga")
  endif()
  if(NOT DEFINED TOOL_OUT)
    set(TOOL_OUT sample.png)
  endif()
  run(${prefix}/${BINDIR}/tga info ${SAMPLE})
  run(${prefix}/${BINDIR}/tga convert ${SAMPLE} ${WORK_DIR}/${TOOL_OUT})
endif()

file(REMOVE_RECURSE ${WORK_DIR})
