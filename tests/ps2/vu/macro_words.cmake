# The COP2 macro words of the VU tests, assembled by Debian's cross binutils
# for the R5900 into a flat binary.
find_program(KEL_MIPS_AS mipsel-linux-gnu-as REQUIRED)
find_program(KEL_MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)
set(vu_macro_source ${CMAKE_CURRENT_SOURCE_DIR}/ps2/vu/macro_words.S)
set(vu_macro_object ${CMAKE_CURRENT_BINARY_DIR}/vu_macro_words.o)
set(vu_macro_binary ${CMAKE_CURRENT_BINARY_DIR}/vu_macro_words.bin)
add_custom_command(OUTPUT ${vu_macro_binary}
  COMMAND ${KEL_MIPS_AS} -march=r5900 -EL -o ${vu_macro_object} ${vu_macro_source}
  COMMAND ${KEL_MIPS_OBJCOPY} -O binary -j .text ${vu_macro_object} ${vu_macro_binary}
  DEPENDS ${vu_macro_source}
  VERBATIM)
add_custom_target(vu_macro_words DEPENDS ${vu_macro_binary})
add_dependencies(test_ps2_vu vu_macro_words)
target_compile_definitions(test_ps2_vu PRIVATE VU_MACRO_WORDS="${vu_macro_binary}")
