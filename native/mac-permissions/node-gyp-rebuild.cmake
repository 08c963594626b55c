# Runs `node-gyp rebuild` for the Node permission module in the build tree (cmake -P).
#   -DNODE=<node> -DNODE_GYP=<node-gyp.js> -DNODE_ROOT=<prefix of include/node>
#   -DMODULE_FOLDER=<folder of the binding.gyp> -DGYP_ARGUMENTS=<list of -D settings for gyp>
# node-gyp takes every npm_config_* variable of its environment as an option, over its command
# line: a nodedir, devdir or target the user set for npm would choose other headers than the
# installed Node's, or make it download some. The npm_* variables (npm's settings, and those of an
# npm script that started the build), MAKEFLAGS and the caller's compiler flags are left out: the module is built as the installed Node's own build settings say, never
# with the sanitizers.
execute_process(COMMAND ${CMAKE_COMMAND} -E environment OUTPUT_VARIABLE environment)
string(REPLACE "\n" ";" environment "${environment}")
foreach(entry IN LISTS environment)
  if(entry MATCHES "^([Nn][Pp][Mm]_[A-Za-z0-9_]*)=")
    unset(ENV{${CMAKE_MATCH_1}})
  endif()
endforeach()
foreach(name MAKEFLAGS CFLAGS CXXFLAGS LDFLAGS)
  unset(ENV{${name}})
endforeach()

execute_process(
  COMMAND ${NODE} ${NODE_GYP} rebuild --nodedir=${NODE_ROOT} --jobs=1 --loglevel=warn
    --directory=${MODULE_FOLDER} -- ${GYP_ARGUMENTS}
  WORKING_DIRECTORY ${MODULE_FOLDER}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "node-gyp rebuild failed (${result})")
endif()
