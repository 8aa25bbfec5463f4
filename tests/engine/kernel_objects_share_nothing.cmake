# Fails when a kernel object leaves a definition that the linker may share
# with other objects (a weak or unique symbol: an inline function or a
# template instance built out of line). Built for a wider instruction set,
# such a copy could be the one the rest of the engine ends up calling, on a
# processor that cannot run it. Run by ctest with -DNM=... and
# -DOBJECTS=a|b|... (the engine library's objects).
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
foreach(object IN LISTS objects)
  if(NOT object MATCHES "voice_kernels_[^/]*\\.o$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND "${NM}" -C "${object}" OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* [uVWvw] [^\n]*" shared "${symbols}")
  # The pointer to the exception personality routine that objects with
  # unwind tables share is data, the same in every object.
  list(FILTER shared EXCLUDE REGEX " DW\\.ref\\.__gxx_personality_v0$")
  if(shared)
    string(REPLACE ";" "\n" shared "${shared}")
    message(FATAL_ERROR "${object} leaves shared definitions:\n${shared}")
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no kernel object among ${OBJECTS}")
endif()
