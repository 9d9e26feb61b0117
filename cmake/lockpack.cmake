# Shared build conventions: warnings as errors in our own code, C++20, sanitizers on request.
# LOCKPACK_WARNING_FLAGS also serve the chip routines compiled by custom commands.
set(LOCKPACK_WARNING_FLAGS -Wall -Wextra -Wshadow -Wdouble-promotion -Wcast-align -Werror)
# lockpack_warnings(target [FIRMWARE]): FIRMWARE code also warns of implicit conversions that may
# change a value (not those of sign only, which gcc leaves out of -Wconversion in C++ and clang not).
function(lockpack_warnings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FIRMWARE" "" "")
  target_compile_options(${target} PRIVATE ${LOCKPACK_WARNING_FLAGS})
  if(arg_FIRMWARE)
    target_compile_options(${target} PRIVATE -Wconversion -Wno-sign-conversion)
  endif()
endfunction()

# Arm tools used by the host and Windows builds for chip routines embedded as data.
find_program(LOCKPACK_ARM_GCC arm-none-eabi-gcc)
find_program(LOCKPACK_ARM_OBJCOPY arm-none-eabi-objcopy)

# Artefacts of the other presets that host tests load (target image, flash algorithm, Windows DLL).
set(LOCKPACK_ARM_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/cortex-m4f" CACHE PATH "cortex-m4f build folder")
set(LOCKPACK_WIN32_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win32" CACHE PATH "win32 build folder")
