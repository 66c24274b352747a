# cmake -DCHECK=<check_layers.cmake> -DTREE=<fixture tree> -P check_layers_catches.cmake
#
# Runs the layer check on a tree with known faults: it must fail, name each
# fault, and report nothing else (the tree's allowed includes stay quiet).
set(expected_problems
  "engine/os/os_file.cpp: includes \"table_model.h\" of engine/dataset, but engine/os may use only: engine/util common"
  "engine/util/util_text.h: includes <QString>, but engine/util must not use Qt"
  "tools/names.h: includes <QString>, but tools must not use Qt"
  "app/main.cpp: includes \"names.h\", which is ambiguous: codec and tools both have one"
  "app/main.cpp: includes \"settings.h\", which is no header of the tree"
)

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${TREE} -P ${CHECK}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
# The message is wrapped in the output only at its own line breaks.
string(REGEX REPLACE "\n[ \t]*" "\n" output "${output}")
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with wrong includes:\n${output}")
endif()
set(missing "")
foreach(problem IN LISTS expected_problems)
  string(FIND "${output}" "\n${problem}\n" at)
  if(at EQUAL -1)
    list(APPEND missing "${problem}")
  endif()
endforeach()
list(LENGTH expected_problems count)
string(FIND "${output}" "${count} include(s) cross the layers" at)
if(missing OR at EQUAL -1)
  string(REPLACE ";" "\n  " missing "${missing}")
  message(FATAL_ERROR "expected ${count} problems; not reported:\n  ${missing}\nThe check said:\n${output}")
endif()
message(STATUS "the check reports each of the ${count} wrong includes and nothing else")
