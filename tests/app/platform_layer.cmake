# Fails when a file of the platform layer (PLATFORM, the folder app/platform) includes anything
# from the layers above it (the windows and the rest of the application) or from the archive
# code (engines, kits, the 7z writer): the layer stays a thin one over Qt and the system.
file(GLOB sources "${PLATFORM}/*.h" "${PLATFORM}/*.cpp")
if(NOT sources)
  message(FATAL_ERROR "No sources in ${PLATFORM}")
endif()
set(offending "")
foreach(source ${sources})
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "[\"<](\\.\\./|app/|engines/|kits/|writer7z/)" AND NOT line MATCHES "[\"<]app/platform/")
      string(APPEND offending "\n  ${source}: ${line}")
    endif()
  endforeach()
endforeach()
if(offending)
  message(FATAL_ERROR "The platform layer includes from above it:${offending}")
endif()
