cmake_minimum_required(VERSION 3.25)
# The libraries the dynamic loader brings in when the program starts, the program's own
# and everything they need in turn, must not include those loaded on first use.
# cmake -DBINARY=<program> -P startup_libraries_check.cmake
if(NOT BINARY)
  message(FATAL_ERROR "BINARY is not set")
endif()
execute_process(COMMAND ldd "${BINARY}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed (${rc}): ${err}")
endif()
set(problems "")
foreach(library libarchive libcrypto libpulse libsndfile libqt6keychain)
  if(out MATCHES "(^|[\n\t ])${library}\\.so")
    string(APPEND problems "loaded at start-up: ${library}\n")
  endif()
endforeach()
# Nor from the current folder, which an empty entry of the run path stands for (the run
# path comes as a list).
file(READ_ELF "${BINARY}" RUNPATH runpath)
if(runpath AND runpath MATCHES "(^|;)(;|$)")
  string(APPEND problems "the run path \"${runpath}\" searches the current folder\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
