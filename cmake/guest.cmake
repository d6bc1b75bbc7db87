# Guest programs: small MIPS I programs that tests and benchmarks run on the
# emulated R3000. They are built from source with Debian's cross toolchain
# (gcc-mipsel-linux-gnu, binutils-mipsel-linux-gnu), never checked in.
#
#   kel_guest(<name> <sources...>)
#     Compiles the .c and .S sources (paths relative to the calling folder or
#     absolute) for the R3000, links them with tests/guest/crt0.S and
#     tests/guest/runtime.c by tests/guest/guest.ld at 0xBFC00000 (the reset
#     vector, as a BIOS image), and writes the raw image
#     ${CMAKE_BINARY_DIR}/guest/<name>.bin, plus <name>.elf and the listing
#     <name>.lst. The build fails when the listing holds an instruction outside
#     MIPS I. Never links libgcc (Debian's uses instructions the R3000 lacks).
#     Options: OPT <level> (default -O2); ARCH r5900 builds for the PS2's
#     R5900 instead (its own instructions allowed, so no MIPS I check);
#     IOP_SOURCES <sources...> are compiled for the R3000 all the same, for
#     a PS2 image whose IOP runs its own part of the program.
#
#   kel_use_guest(<target> <name>...)
#     Makes <target> depend on the images and defines KEL_GUEST_<NAME> (the
#     name upper-cased) as the image's path, e.g. KEL_GUEST_CPU_CLASSES.
#
# Without the toolchain, kel_guest does nothing and kel_use_guest defines
# nothing; tests check the definition and skip.
include_guard(GLOBAL)

find_program(KEL_MIPS_GCC mipsel-linux-gnu-gcc)
find_program(KEL_MIPS_OBJCOPY mipsel-linux-gnu-objcopy)
find_program(KEL_MIPS_OBJDUMP mipsel-linux-gnu-objdump)
if(NOT KEL_MIPS_GCC OR NOT KEL_MIPS_OBJCOPY OR NOT KEL_MIPS_OBJDUMP)
  message(STATUS "MIPS cross toolchain not found: guest programs are not built")
endif()

function(kel_guest name)
  set(KEL_GUEST_DIR ${CMAKE_SOURCE_DIR}/tests/guest)
  set(KEL_GUEST_FLAGS -march=r3000 -mfp32 -msoft-float -mno-abicalls -fno-pic -G0
      -ffreestanding -nostdlib -static -no-pie -fno-builtin -fno-tree-loop-distribute-patterns
      -mno-check-zero-division)
  set(KEL_GUEST_IOP_FLAGS ${KEL_GUEST_FLAGS})
  cmake_parse_arguments(ARG "" "OPT;ARCH" "IOP_SOURCES" ${ARGN})
  set(check COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${KEL_MIPS_OBJDUMP} -DELF=${CMAKE_BINARY_DIR}/guest/${name}.elf
      -DLISTING=${CMAKE_BINARY_DIR}/guest/${name}.lst -P ${CMAKE_SOURCE_DIR}/cmake/guest_check.cmake)
  if(ARG_ARCH STREQUAL "r5900")
    list(TRANSFORM KEL_GUEST_FLAGS REPLACE "^-march=r3000$" "-march=r5900")
    list(INSERT check 3 -DLISTING_ONLY=ON)
  endif()
  if(NOT KEL_MIPS_GCC OR NOT KEL_MIPS_OBJCOPY OR NOT KEL_MIPS_OBJDUMP)
    return()
  endif()
  if(NOT ARG_OPT)
    set(ARG_OPT -O2)
  endif()
  set(out ${CMAKE_BINARY_DIR}/guest)
  set(sources ${KEL_GUEST_DIR}/crt0.S ${KEL_GUEST_DIR}/runtime.c)
  foreach(s ${ARG_UNPARSED_ARGUMENTS})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${abs})
  endforeach()
  set(iop_sources "")
  foreach(s ${ARG_IOP_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND iop_sources ${abs})
  endforeach()
  set(objects "")
  foreach(s ${sources} ${iop_sources})
    get_filename_component(base ${s} NAME)
    set(o ${out}/${name}.${base}.o)
    set(flags ${KEL_GUEST_FLAGS})
    if(s IN_LIST iop_sources)
      set(flags ${KEL_GUEST_IOP_FLAGS})
    endif()
    add_custom_command(OUTPUT ${o}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
      COMMAND ${KEL_MIPS_GCC} ${flags} ${ARG_OPT} -I${KEL_GUEST_DIR} -MD -MF ${o}.d -c ${s} -o ${o}
      DEPENDS ${s}
      DEPFILE ${o}.d
      COMMENT "guest ${name}: ${base}" VERBATIM)
    list(APPEND objects ${o})
  endforeach()
  add_custom_command(OUTPUT ${out}/${name}.bin ${out}/${name}.elf ${out}/${name}.lst
    COMMAND ${KEL_MIPS_GCC} ${KEL_GUEST_FLAGS} -T ${KEL_GUEST_DIR}/guest.ld -Wl,--no-warn-rwx-segments -Wl,--build-id=none
            -o ${out}/${name}.elf ${objects}
    COMMAND ${KEL_MIPS_OBJCOPY} -O binary ${out}/${name}.elf ${out}/${name}.bin
    ${check}
    DEPENDS ${objects} ${KEL_GUEST_DIR}/guest.ld ${CMAKE_SOURCE_DIR}/cmake/guest_check.cmake
    COMMENT "guest ${name}: link, image, MIPS I check" VERBATIM)
  add_custom_target(guest_${name} DEPENDS ${out}/${name}.bin)
endfunction()

function(kel_use_guest target)
  foreach(name ${ARGN})
    if(TARGET guest_${name})
      add_dependencies(${target} guest_${name})
      string(TOUPPER ${name} upper)
      target_compile_definitions(${target} PRIVATE KEL_GUEST_${upper}="${CMAKE_BINARY_DIR}/guest/${name}.bin")
    endif()
  endforeach()
endfunction()
