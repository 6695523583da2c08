# cmake -DGROFF=... [-DMANDOC=...] -DDIR=... -DPAGES=a;b -P lint.cmake: fails on
# any warning of groff, and on any message of mandoc's lint, naming the page
# and what was said.
set(failed "")
foreach(page ${PAGES})
  execute_process(COMMAND ${GROFF} -man -ww -z ${DIR}/${page}
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT "${err}${out}" STREQUAL "")
    string(APPEND failed "${page}: ${err}${out}\n")
  endif()
  if(MANDOC)
    execute_process(COMMAND ${MANDOC} -T lint ${DIR}/${page}
      RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
    if(NOT rc EQUAL 0 OR NOT "${err}${out}" STREQUAL "")
      string(APPEND failed "${page}: ${err}${out}\n")
    endif()
  endif()
  file(READ ${DIR}/${page} text)
  if(text MATCHES "@[A-Z_]+@")
    string(APPEND failed "${page}: ${CMAKE_MATCH_0} was not filled in\n")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
