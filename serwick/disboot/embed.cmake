# Turns the raw DisBoot routine into a C++ constant array of exactly SIZE bytes, zero padded.
# Run with -DINPUT=<bin> -DOUTPUT=<cpp> -DSIZE=<bytes>.
file(SIZE "${INPUT}" length)
if(length GREATER SIZE)
  message(FATAL_ERROR "DisBoot routine is ${length} bytes, more than the ${SIZE} bytes the chip loads")
endif()
file(READ "${INPUT}" hex HEX)
math(EXPR pad "${SIZE} - ${length}")
string(REPEAT "00" ${pad} padding)
string(APPEND hex "${padding}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from the DisBoot routine (${length} bytes of code); do not edit.\n"
     "#include \"disboot_image.h\"\n\nnamespace serwick {\nconst uint8_t disboot_image[${SIZE}] = {\n    ${bytes}\n};\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
