# Precompiled headers. Parsing Qt, QCoro and GoogleTest is most of a compile here, so each
# kind of target shares one precompiled header, made once by a small host target:
#   core     Qt Core, QCoro and the standard library: the widget-free libraries, the platform
#   network  core + Qt Network: the network clients and discovery
#   widgets  core + Qt Gui and Widgets: the shared look, the views, diagnostics, the app
# A kind holds only headers of modules that every target of that kind links, so a header a
# library may not include (a widget in app/monitors) is still missing there.
# kov_library() attaches its library (core unless it says PCH <kind>). The test executables
# gain more from being compiled in batches (tests/CMakeLists.txt) than from a header of
# their own, whose size outweighs it. -DKOVANTRI_PCH=OFF builds without.
#
# GCC takes a precompiled header only when the macros it looked at are defined as they were
# when it was made; the hosts link what their users link, and -Winvalid-pch (set by CMake)
# says "not used because ..." should that drift. ccache needs the sloppiness the launcher
# sets in the root CMakeLists.txt.

# libpulse's pkg-config file asks for -D_REENTRANT, which glibc has not needed for many
# years (with g++ it changes nothing). It is dropped so that every target compiles with the
# same macros, as a shared precompiled header needs.
if(TARGET PkgConfig::PULSE)
  get_target_property(_kov_pulse_options PkgConfig::PULSE INTERFACE_COMPILE_OPTIONS)
  if(_kov_pulse_options)
    list(REMOVE_ITEM _kov_pulse_options -D_REENTRANT)
    set_target_properties(PkgConfig::PULSE PROPERTIES INTERFACE_COMPILE_OPTIONS "${_kov_pulse_options}")
  endif()
endif()

set(KOV_PCH_core
  <algorithm> <functional> <memory> <optional> <vector>
  <QByteArray> <QDateTime> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QMap>
  <QObject> <QPointer> <QSet> <QString> <QStringList> <QTimer>
  <QCoro/QCoroTask>)
set(KOV_PCH_network ${KOV_PCH_core}
  <QHostAddress> <QNetworkAccessManager> <QNetworkReply> <QSslConfiguration>)
set(KOV_PCH_widgets ${KOV_PCH_core}
  <QApplication> <QHBoxLayout> <QLabel> <QPainter> <QVBoxLayout> <QWidget>)

set(_kov_pch_empty "${CMAKE_BINARY_DIR}/kov_pch_host.cpp")
if(NOT EXISTS "${_kov_pch_empty}")
  file(WRITE "${_kov_pch_empty}" "// Only here to make a precompiled header.\n")
endif()

# kov_pch_host(<kind> <links>...): the target that makes the precompiled header of a kind.
function(kov_pch_host kind)
  if(NOT KOVANTRI_PCH)
    return()
  endif()
  set(host kov_pch_${kind})
  add_library(${host} OBJECT "${_kov_pch_empty}")
  target_link_libraries(${host} PRIVATE ${ARGN})
  target_precompile_headers(${host} PRIVATE ${KOV_PCH_${kind}})
  set_target_properties(${host} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
endfunction()

# kov_pch(<target> <kind>): compile the target with the precompiled header of a kind.
function(kov_pch target kind)
  if(KOVANTRI_PCH)
    target_precompile_headers(${target} REUSE_FROM kov_pch_${kind})
  endif()
endfunction()

kov_pch_host(core Qt6::Core QCoro6::Core)
kov_pch_host(network Qt6::Core QCoro6::Core Qt6::Network)
kov_pch_host(widgets Qt6::Core QCoro6::Core Qt6::Widgets)
