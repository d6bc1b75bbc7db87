# The words of the R5900 disassembler test (n32, for the 64-bit instructions).
include(${CMAKE_CURRENT_SOURCE_DIR}/ps2/assembled_words.cmake)
kel_r5900_words(test_ps2 r5900_words ps2/r5900_words.S R5900_WORDS -mabi=n32)
