# Instruction words assembled by Debian's cross binutils for the R5900 into a
# flat binary at build time, for tests that decode them.
#
#   kel_r5900_words(<test target> <name> <source> <definition> [as options...])
#     Assembles <source> (relative to tests/) into <name>.bin in the build
#     folder, makes <test target> depend on it and defines <definition> as
#     the binary's path.
find_program(KEL_MIPS_AS mipsel-linux-gnu-as REQUIRED)
find_program(KEL_MIPS_OBJCOPY mipsel-linux-gnu-objcopy REQUIRED)

function(kel_r5900_words target name source definition)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  set(binary ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  add_custom_command(OUTPUT ${binary}
    COMMAND ${KEL_MIPS_AS} -march=r5900 ${ARGN} -EL -o ${object} ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    COMMAND ${KEL_MIPS_OBJCOPY} -O binary -j .text ${object} ${binary}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    VERBATIM)
  add_custom_target(${name} DEPENDS ${binary})
  add_dependencies(${target} ${name})
  target_compile_definitions(${target} PRIVATE ${definition}="${binary}")
endfunction()
