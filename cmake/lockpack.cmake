# Shared build conventions: warnings as errors in our own code, C++20, sanitizers on request.
function(lockpack_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Arm tools used by the host and Windows builds for chip routines embedded as data.
find_program(LOCKPACK_ARM_GCC arm-none-eabi-gcc)
find_program(LOCKPACK_ARM_OBJCOPY arm-none-eabi-objcopy)

# Artefacts of the other presets that host tests load (target image, flash algorithm, Windows DLL).
set(LOCKPACK_ARM_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/cortex-m4f" CACHE PATH "cortex-m4f build folder")
set(LOCKPACK_WIN32_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win32" CACHE PATH "win32 build folder")
