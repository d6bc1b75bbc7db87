# The R5900 words of the disassembler test, assembled by Debian's cross
# binutils for the R5900 (n32, for the 64-bit instructions) into a flat binary.
set(r5900_words_source ${CMAKE_CURRENT_SOURCE_DIR}/ps2/r5900_words.S)
set(r5900_words_object ${CMAKE_CURRENT_BINARY_DIR}/r5900_words.o)
set(r5900_words_binary ${CMAKE_CURRENT_BINARY_DIR}/r5900_words.bin)
add_custom_command(OUTPUT ${r5900_words_binary}
  COMMAND ${KEL_MIPS_AS} -march=r5900 -mabi=n32 -EL -o ${r5900_words_object} ${r5900_words_source}
  COMMAND ${KEL_MIPS_OBJCOPY} -O binary -j .text ${r5900_words_object} ${r5900_words_binary}
  DEPENDS ${r5900_words_source}
  VERBATIM)
add_custom_target(r5900_words DEPENDS ${r5900_words_binary})
add_dependencies(test_ps2 r5900_words)
target_compile_definitions(test_ps2 PRIVATE R5900_WORDS="${r5900_words_binary}")
