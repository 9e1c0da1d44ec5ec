cmake_minimum_required(VERSION 3.25)
# Writes a help2man include file with the help of each command of quorral-cli, taken from the
# program itself, so that its manual page holds what `quorral-cli help COMMAND` says.
# cmake -DPROGRAM=quorral-cli -DSEE_ALSO=file.h2m -DOUTPUT=file.h2m -P CommandHelp.cmake

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "\nCommands:\n([^\n]+\n)+" commands "${help}")
string(REGEX MATCHALL "\n  [a-z]+" words "${commands}")

# roff reads a backslash as an escape and a line starting with a dot or a quote as a request.
function(as_roff text result)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

set(page "[COMMANDS IN DETAIL]\n")
foreach(word IN LISTS words)
  string(STRIP "${word}" word)
  if(word STREQUAL "help")
    continue()
  endif()
  execute_process(COMMAND ${PROGRAM} help ${word} OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  as_roff("${text}" text)
  string(APPEND page ".SS ${word}\n.nf\n${text}.fi\n")
endforeach()
file(READ ${SEE_ALSO} see_also)
file(WRITE ${OUTPUT} "${page}\n${see_also}")
