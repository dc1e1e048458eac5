# cmake -DJSON=<ctest --show-only=json-v1 output> -DOUT=<file> -P test-list.cmake
#
# Turns CTest's list of the mipsel build's tests into lines the guest's test
# run sources, one a test:
#   plx_test NAME TIMEOUT WORKING_DIRECTORY [VAR=VALUE...] -- COMMAND [ARGS...]
# (every word single-quoted).
#
# A test's CTest limit is set for the host, busy with other work; the guest
# emulates one MIPS core and runs the same work several times slower (the
# soak, the longest, most of all), so its limit there is that times this,
# but never more than guest_limit: the longest takes a few minutes there,
# and one that hangs must fail with its log while the run still has time.
set(guest_slowdown 5)
set(guest_limit 1500)
file(READ "${JSON}" json)
function(quote out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()
string(JSON count LENGTH "${json}" tests)
set(lines "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" tests ${i} name)
    set(timeout 1500) # CTest's own default
    set(workdir /tmp)
    set(env "")
    string(JSON nprops ERROR_VARIABLE err LENGTH "${json}" tests ${i} properties)
    if(NOT err AND nprops GREATER 0)
      math(EXPR plast "${nprops} - 1")
      foreach(p RANGE ${plast})
        string(JSON pname GET "${json}" tests ${i} properties ${p} name)
        if(pname STREQUAL "TIMEOUT")
          string(JSON timeout GET "${json}" tests ${i} properties ${p} value)
          string(REGEX REPLACE "\\..*" "" timeout "${timeout}")
        elseif(pname STREQUAL "WORKING_DIRECTORY")
          string(JSON workdir GET "${json}" tests ${i} properties ${p} value)
        elseif(pname STREQUAL "ENVIRONMENT")
          string(JSON nenv LENGTH "${json}" tests ${i} properties ${p} value)
          math(EXPR elast "${nenv} - 1")
          foreach(e RANGE ${elast})
            string(JSON v GET "${json}" tests ${i} properties ${p} value ${e})
            quote(v "${v}")
            string(APPEND env " ${v}")
          endforeach()
        endif()
      endforeach()
    endif()
    string(JSON ncmd LENGTH "${json}" tests ${i} command)
    math(EXPR clast "${ncmd} - 1")
    set(cmd "")
    foreach(c RANGE ${clast})
      string(JSON v GET "${json}" tests ${i} command ${c})
      quote(v "${v}")
      string(APPEND cmd " ${v}")
    endforeach()
    math(EXPR timeout "${timeout} * ${guest_slowdown}")
    if(timeout GREATER guest_limit)
      set(timeout ${guest_limit})
    endif()
    quote(qname "${name}")
    quote(qdir "${workdir}")
    string(APPEND lines "plx_test ${qname} ${timeout} ${qdir}${env} --${cmd}\n")
  endforeach()
endif()
file(WRITE "${OUT}" "${lines}")
