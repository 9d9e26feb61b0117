# Test: two builds of one commit give the same target image. Configures and builds lockfirm
# twice, in fresh build folders, under different user and host names and a second apart, and
# fails unless the two lockfirm.bin are the same byte for byte.
# cmake -DSOURCE=<repository> -DWORK=<scratch folder> -DGENERATOR=<generator> -P this file
foreach(n 1 2)
  set(dir ${WORK}/build${n})
  file(REMOVE_RECURSE ${dir})
  set(ENV{USER} "builder${n}")
  set(ENV{LOGNAME} "builder${n}")
  set(ENV{HOSTNAME} "host${n}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G ${GENERATOR}
                          -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
                          -DLOCKPACK_TARGET=cortex-m4f
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "configure ${n} failed:\n${out}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} --target lockfirm -j2
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "build ${n} failed:\n${out}")
  endif()
  if(n EQUAL 1)
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)  # a clock in the image would differ
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/build1/lockfirm.bin ${WORK}/build2/lockfirm.bin
                RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "two builds of one commit gave different images: ${WORK}/build1/lockfirm.bin and "
                      "${WORK}/build2/lockfirm.bin")
endif()
file(SIZE ${WORK}/build1/lockfirm.bin size)
message("lockfirm.bin is the same in both builds (${size} bytes)")
file(REMOVE_RECURSE ${WORK})
