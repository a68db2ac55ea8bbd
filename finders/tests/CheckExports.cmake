# The library's dynamic symbol table holds, for each of the three outputs,
# its constructors, destructor, assignment, the three drawing operations and
# its table of virtual operations.
execute_process(COMMAND ${NM} -D -C --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(missing "")
foreach(class CExtendsFinderOutput CIntersectionFinderOutput CXofYFinderOutput)
  foreach(symbol
      "${class}::${class}()"
      "${class}::${class}(${class} const&)"
      "${class}::~${class}()"
      "${class}::operator=(${class} const&)"
      "${class}::Line(CKVRPoint const&, unsigned int)"
      "${class}::Arc(CKVRPoint const&, double, double, double, int, CKVRPoint const*, CKVRPoint const*)"
      "${class}::Ellipse(CKVRPoint const&, double, double, double, double, double, int, CKVRPoint const*, CKVRPoint const*)"
      "vtable for ${class}")
    string(FIND "${symbols}" "${symbol}" at)
    if(at EQUAL -1)
      list(APPEND missing "${symbol}")
    endif()
  endforeach()
endforeach()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "not exported by ${LIBRARY}:\n  ${text}")
endif()
message(STATUS "all 24 symbols exported")
