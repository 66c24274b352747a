# Runs "KBTOOL sample FOLDER" unless FOLDER already holds a knowledge base.
file(GLOB existing ${FOLDER}/[Dd][Ee][Ll][Pp][Hh][Ii]-[Ee].[Dd][Aa][Tt])
if(existing)
  return()
endif()
execute_process(COMMAND ${KBTOOL} sample ${FOLDER} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "kbtool sample ${FOLDER} failed")
endif()
