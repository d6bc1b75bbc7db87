# Disassembles a guest program and fails on any instruction the R3000 lacks:
# every mnemonic must be one of MIPS I's (and the GTE's coprocessor words).
# cmake -DOBJDUMP=... -DELF=... -DLISTING=... -P guest_check.cmake
execute_process(COMMAND ${OBJDUMP} -d -M no-aliases ${ELF} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${ELF}")
endif()
file(WRITE ${LISTING} "${listing}")
# Programs for the R5900 use its own instructions: only the listing is written.
if(LISTING_ONLY)
  return()
endif()
set(mips1
  sll srl sra sllv srlv srav jr jalr syscall break mfhi mthi mflo mtlo mult multu div divu
  add addu sub subu and or xor nor slt sltu bltz bgez bltzal bgezal j jal beq bne blez bgtz
  addi addiu slti sltiu andi ori xori lui mfc0 mtc0 rfe tlbr tlbwi tlbwr mfc2 cfc2 mtc2 ctc2
  c2 lb lh lwl lw lbu lhu lwr sb sh swl sw swr lwc2 swc2)
string(REPLACE "\n" ";" lines "${listing}")
set(bad "")
foreach(line ${lines})
  # Instruction lines: "  addr:\tword \tmnemonic\toperands"
  # Words that decode as no instruction (".word") are data in the image.
  if(line MATCHES "^ *[0-9a-f]+:\t[0-9a-f]+ \t([a-z0-9][a-z0-9.]*)")
    set(m ${CMAKE_MATCH_1})
    list(FIND mips1 ${m} found)
    if(found EQUAL -1)
      string(APPEND bad "${line}\n")
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${ELF} holds instructions outside MIPS I:\n${bad}")
endif()
