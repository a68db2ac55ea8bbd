# Runs each fuzz target over its seed corpora (corpus*/ beside its sources)
# with HOME and the XDG folders pointed at an empty temporary folder and no
# KVR_* roots set, then fails if the folder is no longer empty.
# RUNS: comma-separated "<program>|<source folder>" pairs.
string(RANDOM LENGTH 8 tag)
set(home "/tmp/kvr-fuzz-home-${tag}")
file(MAKE_DIRECTORY "${home}")
string(REPLACE "," ";" runs "${RUNS}")
set(failed "")
foreach(run IN LISTS runs)
  string(REPLACE "|" ";" parts "${run}")
  list(GET parts 0 program)
  list(GET parts 1 dir)
  file(GLOB corpora LIST_DIRECTORIES true "${dir}/corpus*")
  get_filename_component(name "${program}" NAME)
  # New inputs go into the first folder named: a scratch one, so that the
  # seed corpora in the source tree stay as they are.
  set(scratch "/tmp/kvr-fuzz-corpus-${tag}-${name}")
  file(MAKE_DIRECTORY "${scratch}")
  message(STATUS "${name}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=KVR_DATA_ROOT --unset=KVR_CONFIG_ROOT --unset=KVR_RUNTIME_DIR
            --unset=XDG_RUNTIME_DIR "HOME=${home}" "XDG_DATA_HOME=${home}/.local/share"
            "XDG_CONFIG_HOME=${home}/.config" "KVR_ETHERNET_LOOKUP_ADDRESS=127.0.0.1"
            "${program}" -runs=300 -max_total_time=60 "${scratch}" ${corpora}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  file(REMOVE_RECURSE "${scratch}")
  if(NOT rc EQUAL 0)
    list(APPEND failed "${name} (exit ${rc})")
    message(STATUS "${err}")
  endif()
  file(GLOB_RECURSE left LIST_DIRECTORIES true "${home}/*" "${home}/.*")
  if(left)
    list(APPEND failed "${name} left ${left}")
    file(REMOVE_RECURSE "${home}")
    file(MAKE_DIRECTORY "${home}")
  endif()
endforeach()
file(REMOVE_RECURSE "${home}")
if(failed)
  message(FATAL_ERROR "fuzz targets and the home folder: ${failed}")
endif()
message(STATUS "every fuzz target left HOME empty")
