# Installs the build into a fresh prefix and builds the sample game against the installed copy,
# once through the CMake package and once through pkg-config; each build must start.
# -DBUILD=build folder -DSOURCE=project root -DWORK=scratch folder -DCC=C compiler
# -DFLAGS=compile and link flags of this build (the sanitizers' among them)
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

# A game that starts without arguments prints its usage and ends with 2: it was linked and
# loaded against the installed libraries.
function(check_starts program)
  execute_process(COMMAND ${program} RESULT_VARIABLE result ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT result EQUAL 2 OR NOT err MATCHES "usage: samplegame")
    message(FATAL_ERROR "${program} did not start (${result}): ${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
foreach(file include/VarnholtNW.h include/vnwin.h lib/libVarnholtNW.so lib/libvnwin.so
    lib/pkgconfig/varnholtnw.pc lib/cmake/VarnholtNW/VarnholtNWConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The browser module goes beside the library wherever the build made one.
if(EXISTS ${BUILD}/api/libvnw_webview.so AND NOT EXISTS ${prefix}/lib/libvnw_webview.so)
  message(FATAL_ERROR "not installed: lib/libvnw_webview.so")
endif()

# The CMake package.
run(${CMAKE_COMMAND} -S ${SOURCE}/examples/samplegame -B ${WORK}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
check_starts(${WORK}/cmake-build/samplegame)

# pkg-config.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs varnholtnw OUTPUT_VARIABLE pc RESULT_VARIABLE result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know varnholtnw")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc}")
separate_arguments(extra_flags UNIX_COMMAND "${FLAGS}")
run(${CC} ${extra_flags} ${SOURCE}/examples/samplegame/samplegame.c ${pc_flags} -Wl,-rpath,${prefix}/lib
  -o ${WORK}/samplegame-pc)
check_starts(${WORK}/samplegame-pc)
