# The COP2 macro words of the VU tests.
include(${CMAKE_CURRENT_SOURCE_DIR}/ps2/assembled_words.cmake)
kel_r5900_words(test_ps2_vu vu_macro_words ps2/vu/macro_words.S VU_MACRO_WORDS)
