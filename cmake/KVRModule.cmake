# Helpers shared by every folder: deliverable naming, version stamp, tests.

set(KVR_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/kvr_version_stamp.c.in)

# Every module carries the project's four version numbers in an ELF section
# named ".kvr_version" (four little-endian 32-bit words); CVersionInfo reads it
# from the file, as the Windows version resource was read.
function(kvr_version_stamp target)
  set(KVR_V1 ${PROJECT_VERSION_MAJOR})
  set(KVR_V2 ${PROJECT_VERSION_MINOR})
  set(KVR_V3 ${PROJECT_VERSION_PATCH})
  set(KVR_V4 ${PROJECT_VERSION_TWEAK})
  if(KVR_V4 STREQUAL "")
    set(KVR_V4 0)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_stamp.c)
  configure_file(${KVR_VERSION_TEMPLATE} ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Every program and shared object goes into one private folder of the
# package, where the programs find the plug-ins and libraries beside them
# (RPATH $ORIGIN). libexec rather than lib: libraries under lib would make
# the package run ldconfig at install time, which a private folder never
# needs. Helpers built only for the tests stay out.
set(KVR_INSTALL_DIR libexec/vision-station)
set(KVR_NOT_INSTALLED KVRCamera_Test KVRCamera_TestNoCreate KVRCamera_TestOtherVersion KVRCamera_TestNoVersion kvr-logdemo)
function(kvr_install target)
  if(target IN_LIST KVR_NOT_INSTALLED OR CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests$")
    return()
  endif()
  install(TARGETS ${target}
    RUNTIME DESTINATION ${KVR_INSTALL_DIR} COMPONENT station
    LIBRARY DESTINATION ${KVR_INSTALL_DIR} COMPONENT station)
endfunction()

# A shared object named exactly NAME.so (no "lib" prefix), as the programs
# load and link them by their base names.
function(kvr_shared_library target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${target})
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${ARG_OUTPUT_NAME})
  kvr_version_stamp(${target})
  kvr_install(${target})
endfunction()

function(kvr_program target)
  add_executable(${target} ${ARGN})
  kvr_version_stamp(${target})
  kvr_install(${target})
endfunction()

# A GoogleTest executable registered with CTest, test by test.
# kvr_test(name SOURCES a.cpp b.cpp LIBS x y [ENV "A=1;B=2"] [TIMEOUT s])
function(kvr_test target)
  if(NOT KVR_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The data folder is <module>/tests/data whether the test is declared in the
  # module's CMakeLists.txt or in its tests/ folder.
  set(data_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/data)
  get_filename_component(here ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  if(here STREQUAL "tests")
    set(data_dir ${CMAKE_CURRENT_SOURCE_DIR}/data)
  endif()
  target_compile_definitions(${target} PRIVATE KVR_BIN_DIR="${KVR_BIN_DIR}" KVR_TEST_DATA_DIR="${data_dir}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The variables are set by env(1) in front of the test program, so that
  # they are there before any module's static initialisation (the reporters
  # choose their log folders then). CTest's ENVIRONMENT property cannot carry
  # more than one variable through test discovery.
  # Unless ENV says otherwise, a test never touches the user's own folders,
  # and a smart-camera look-up (any test that ends up loading the Ethernet
  # plug-in) stays on loopback instead of broadcasting.
  find_program(KVR_ENV_PROGRAM env REQUIRED)
  set(roots ${CMAKE_CURRENT_BINARY_DIR}/${target}_roots)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
    "${KVR_ENV_PROGRAM};QT_QPA_PLATFORM=offscreen;KVR_DATA_ROOT=${roots}/data;KVR_CONFIG_ROOT=${roots}/config;KVR_RUNTIME_DIR=${roots}/run;KVR_ETHERNET_LOOKUP_ADDRESS=127.0.0.1;${ARG_ENV}")
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
