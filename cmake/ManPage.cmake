# cmake -DYCFILTER=... -DHELP2MAN=... -DOUT=.../ycfilter.1 -P ManPage.cmake
# help2man reads `ycfilter --help` and `--version`; the commands' own --help
# texts go into a COMMANDS section through an include file.
set(commands run info list convert demo compare estimate cuts tune)
set(include_text "[COMMANDS]\n")
foreach(c ${commands})
  execute_process(COMMAND ${YCFILTER} ${c} --help
    OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ycfilter ${c} --help failed (${rc})")
  endif()
  # roff: a backslash is written \e; a line starting with . or ' would be a
  # request, \& in front makes it text.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND include_text ".SS ${c}\n.nf\n${help}.fi\n")
endforeach()
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT}.include "${include_text}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section 1
    --name "run video-denoising filter plug-ins over YC48 and YUV4MPEG2 clips"
    --include ${OUT}.include --output ${OUT} ${YCFILTER}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed (${rc})")
endif()
