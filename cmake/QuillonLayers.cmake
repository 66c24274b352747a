# quillon_layer(NAME FOLDER SOURCES... [DEPS layer...] [PRIVATE_LIBS lib...])
# One static library per folder. Its own folder is its public include path; the
# layers it may use come only through DEPS.
function(quillon_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(L_DEPS)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  endif()
  if(L_PRIVATE_LIBS)
    target_link_libraries(${name} PRIVATE ${L_PRIVATE_LIBS})
  endif()
endfunction()

# quillon_test(NAME LABEL SOURCES... LIBS lib...)
# A GoogleTest binary whose tests are registered with CTest under LABEL, the
# last name of the folder they test.
function(quillon_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
