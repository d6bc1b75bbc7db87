# The CD-ROM controller's tests read the xorriso image that the CD media tests
# make (tests/cd/make_fixtures.sh).
if(TARGET test_ps1 AND TARGET cd_fixtures)
  add_dependencies(test_ps1 cd_fixtures)
  target_compile_definitions(test_ps1 PRIVATE KEL_CD_FIXTURES="${cd_fixture_dir}")
  # The machine also reads the image through the fake CD drive.
  target_sources(test_ps1 PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../cd/image_backed_drive.cpp)
endif()
