cmake_minimum_required(VERSION 3.25)
# Installs the build into a temporary prefix and checks what a Linux desktop needs there.
# cmake -DBUILD_DIR=<build tree> -P install_check.cmake
if(NOT BUILD_DIR)
  message(FATAL_ERROR "BUILD_DIR is not set")
endif()
string(RANDOM LENGTH 8 _run)
set(prefix "${BUILD_DIR}/install-check-${_run}/opt/kovantri prefix")
file(REMOVE_RECURSE "${BUILD_DIR}/install-check-${_run}")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE "${BUILD_DIR}/install-check-${_run}")
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}\n${err}")
endif()

set(problems "")
foreach(file
    "bin/kovantri"
    "share/applications/kovantri.desktop"
    "share/icons/hicolor/scalable/apps/kovantri.svg"
    "share/icons/hicolor/symbolic/apps/kovantri-symbolic.svg"
    "lib/udev/rules.d/60-kovantri-i2c.rules"
    "lib/kovantri/libpipewire-module-kovantri.so"
    "lib/kovantri/libkovantri-keyring.so"
    "lib/kovantri/libkovantri-network.so"
    "lib/kovantri/AppIcon.svg")
  if(NOT EXISTS "${prefix}/${file}")
    string(APPEND problems "missing: ${file}\n")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${prefix}/bin" OR NOT EXISTS "${prefix}/bin/kovantri")
  string(APPEND problems "no program\n")
endif()

# The program opens the modules it loads on first use by their paths in the tree: it has no
# run path, which could name the current folder (an empty entry).
if(EXISTS "${prefix}/bin/kovantri")
  file(READ_ELF "${prefix}/bin/kovantri" RUNPATH runpath RPATH rpath)
  if(runpath OR rpath)
    string(APPEND problems "the program has a run path: \"${runpath}${rpath}\"\n")
  endif()
endif()

# The installed program loads its network parts: an LG option against a port where nothing
# listens ends in the refused connection, not in a module that cannot be loaded. It loads
# them from its tree, also when started from a folder that holds a stranger's module by the
# same name with the current folder in LD_LIBRARY_PATH (an empty entry).
if(EXISTS "${prefix}/bin/kovantri")
  set(_home "${BUILD_DIR}/install-check-${_run}/home")
  file(MAKE_DIRECTORY "${_home}/run")
  set(_planted "${BUILD_DIR}/install-check-${_run}/planted")
  file(MAKE_DIRECTORY "${_planted}")
  if(EXISTS "${BUILD_DIR}/tests/libkovantri-planted.so")
    file(COPY_FILE "${BUILD_DIR}/tests/libkovantri-planted.so" "${_planted}/libkovantri-network.so")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env KOVANTRI_PLATFORM=sim QT_QPA_PLATFORM=offscreen
                          "XDG_CONFIG_HOME=${_home}" "XDG_RUNTIME_DIR=${_home}/run" DBUS_SESSION_BUS_ADDRESS=disabled:
                          LD_LIBRARY_PATH=:/nonexistent
                          KOVANTRI_WEBOS_PORT=1 "${prefix}/bin/kovantri" --webos-get 127.0.0.1 picture
                  WORKING_DIRECTORY "${_planted}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT out MATCHES "^hiba: connectionFailed" OR "${out}${err}" MATCHES "network module|planted module")
    string(APPEND problems "the installed program's LG option ended with ${rc}: ${out}${err}\n")
  endif()
  # Without the module the option ends at once with an error line that says so, and the
  # warning says why.
  file(REMOVE "${prefix}/lib/kovantri/libkovantri-network.so")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env KOVANTRI_PLATFORM=sim QT_QPA_PLATFORM=offscreen
                          "XDG_CONFIG_HOME=${_home}" "XDG_RUNTIME_DIR=${_home}/run" DBUS_SESSION_BUS_ADDRESS=disabled:
                          KOVANTRI_WEBOS_PORT=1 "${prefix}/bin/kovantri" --webos-get 127.0.0.1 picture
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 1 OR NOT out MATCHES "^hiba: the network module cannot be loaded"
     OR NOT err MATCHES "cannot load the network module [^\n]*/lib/kovantri/libkovantri-network.so")
    string(APPEND problems "without its network module the program's LG option ended with ${rc}: ${out}${err}\n")
  endif()
endif()

# The entry names the program and the icon by name, so menus and the autostart entry find
# them through PATH and the icon theme wherever the prefix is.
file(STRINGS "${prefix}/share/applications/kovantri.desktop" entry)
foreach(line "Exec=kovantri" "Icon=kovantri" "Type=Application")
  if(NOT line IN_LIST entry)
    string(APPEND problems "desktop entry lacks ${line}\n")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(NOT VALIDATE)
  string(APPEND problems "desktop-file-validate is not installed (scripts/install-deps.sh)\n")
else()
  execute_process(COMMAND "${VALIDATE}" "${prefix}/share/applications/kovantri.desktop"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    string(APPEND problems "desktop-file-validate: ${out}${err}\n")
  endif()
endif()

file(REMOVE_RECURSE "${BUILD_DIR}/install-check-${_run}")
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message(STATUS "installed and checked under a temporary prefix")
