# kestrova runs on every build, so starting it is most of what it costs. A
# static executable skips the dynamic loader's mapping and relocating of the C
# and C++ runtimes and starts about as fast as the smallest programs do. Only
# the kestrova executable is linked statically; the tests stay dynamic.

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  option(KESTROVA_STATIC "Link the kestrova executable statically in Release builds" ON)
endif()

function(kestrova_link_statically_in_release target)
  if(KESTROVA_STATIC)
    target_link_options(${target} PRIVATE $<$<CONFIG:Release>:-static>)
  endif()
endfunction()
