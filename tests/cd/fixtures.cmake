# The CD image fixtures are made by real tools at build time, into the build
# tree; tests/cd/make_fixtures.sh says which.
if(TARGET test_cd)
  set(cd_fixture_dir ${CMAKE_BINARY_DIR}/tests/cd_fixtures)
  add_custom_command(
    OUTPUT ${cd_fixture_dir}/stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${cd_fixture_dir}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.sh ${cd_fixture_dir}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_fixtures.sh
    COMMENT "Making the CD image fixtures")
  add_custom_target(cd_fixtures DEPENDS ${cd_fixture_dir}/stamp)
  add_dependencies(test_cd cd_fixtures)
  target_compile_definitions(test_cd PRIVATE KEL_CD_FIXTURES="${cd_fixture_dir}")
endif()
# The fake CD drive answers from these images.
if(TARGET test_cd)
  target_sources(test_cd PRIVATE ${CMAKE_CURRENT_LIST_DIR}/image_backed_drive.cpp)
endif()
