# The save-state tests keep a CD read going on the xorriso image that the CD
# media tests make (tests/cd/make_fixtures.sh).
if(TARGET test_core_machine AND TARGET cd_fixtures)
  add_dependencies(test_core_machine cd_fixtures)
  target_compile_definitions(test_core_machine PRIVATE KEL_CD_FIXTURES="${cd_fixture_dir}")
endif()
