# Writes a gdk-pixbuf loader cache that lists one loader: runs gdk-pixbuf's
# query program on it (with a sanitizer runtime preloaded when the loader
# needs one) and checks that the loader answered.
#   cmake -DQUERY=... -DLOADER=... -DCACHE=... [-DPRELOAD=...] -P query-loaders.cmake
if(PRELOAD)
  set(ENV{LD_PRELOAD} "${PRELOAD}")
  set(ENV{ASAN_OPTIONS} "detect_leaks=0")
endif()
execute_process(COMMAND "${QUERY}" "${LOADER}"
  OUTPUT_FILE "${CACHE}.tmp" ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ "${CACHE}.tmp" text)
if(NOT rc EQUAL 0 OR NOT text MATCHES "\"tga\"")
  file(REMOVE "${CACHE}.tmp")
  message(FATAL_ERROR "${QUERY} did not register ${LOADER} (exit ${rc}): ${err}")
endif()
file(RENAME "${CACHE}.tmp" "${CACHE}")
