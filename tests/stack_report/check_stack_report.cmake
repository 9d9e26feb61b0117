# Builds the fixture image with the Arm compiler's call-graph data, runs the stack report on it
# and checks the depths it finds: the table call resolved to its deepest handler, the interrupt
# handler with its entry frame, and a recursion reported as unbounded.
function(build_and_report variant flags out)
  set(dir ${WORK}/${variant})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${ARM_GCC} -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard -O1 ${flags}
                          -ffreestanding -nostdlib -fstack-usage -fcallgraph-info=su -T ${SRC}/fixture.ld
                          -o ${dir}/fixture.elf ${SRC}/fixture.c
                  WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "fixture did not build: ${err}")
  endif()
  execute_process(COMMAND ${PYTHON3} ${ROOT}/cmake/stack_report.py ${OBJDUMP} ${dir}/fixture.elf ${dir} 16384 ${ROOT}
                          ${SRC}/rules.json
                  OUTPUT_VARIABLE report RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "stack report failed:\n${report}")
  endif()
  message("${variant}:\n${report}")
  set(${out} "${report}" PARENT_SCOPE)
endfunction()

function(depth_of report what out)
  if(NOT report MATCHES "${what}: ([0-9]+) bytes")
    message(FATAL_ERROR "no depth for ${what}")
  endif()
  set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

build_and_report(plain "" report)
depth_of("${report}" "thread \\(reset, main, lock task\\)" thread)
depth_of("${report}" "interrupt Tick_Handler" tick)
# The thread goes through the table to big_handler's 300 bytes (not small_handler's 140); the
# interrupt pays its 104-byte entry frame on top of middle and leaf's 140.
if(thread LESS 300 OR thread GREATER 400)
  message(FATAL_ERROR "thread depth ${thread}: expected the 300-byte handler reached through the table")
endif()
if(tick LESS 244 OR tick GREATER 320)
  message(FATAL_ERROR "Tick_Handler depth ${tick}: expected 104 + middle + leaf")
endif()
if(NOT report MATCHES "no recursion")
  message(FATAL_ERROR "a call cycle was reported where there is none")
endif()

build_and_report(recursive "-DRECURSE" report)
if(NOT report MATCHES "unbounded: countdown -> countdown" OR NOT report MATCHES "thread \\(reset, main, lock task\\): unbounded")
  message(FATAL_ERROR "the recursion was not reported as unbounded")
endif()
