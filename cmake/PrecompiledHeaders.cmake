# Precompiled headers. Nearly all of what a translation unit of ours reads is system headers
# (the standard library, the JSON library, GoogleTest, Qt), so each family of targets reads
# them once, from a header compiled by one small target of its own, and every target of the
# family reuses it. A target reuses a family's header only when it sees the same headers: Qt's
# family only where Qt is linked, the tests' only where GoogleTest is.
#
# GCC takes a precompiled header only when the macros it depends on and -fpic/-fpie match;
# otherwise it reads the plain header instead (-Winvalid-pch says so), which is slower but
# correct. So every target compiles with the same position-independent code and -pthread
# (which defines _REENTRANT, read by the C library's headers), and only QtTest, whose headers
# read the QT_*_LIB macros, stays out of the family headers.

set(BREVANTO_PCH_STD
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <deque> <exception> <filesystem> <fstream> <functional> <future>
  <limits> <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept> <string>
  <string_view> <system_error> <thread> <unordered_map> <unordered_set> <utility> <vector>
  <nlohmann/json.hpp>)
set(BREVANTO_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
set(BREVANTO_PCH_QT
  <QObject> <QString> <QStringList> <QVariant> <QVariantList> <QVariantMap> <QUrl> <QTimer>
  <QCoreApplication> <QGuiApplication> <QImage> <QPainter> <QPainterPath> <QColor>
  <QQmlEngine> <QQmlContext> <QQuickItem> <QQuickPaintedItem> <QQuickView> <QQuickWindow>)

# Where our libraries are shared objects, everything is compiled as position-independent code
# (not as a position-independent executable), so that one header serves libraries and programs.
if(BUILD_SHARED_LIBS)
  add_compile_options(-fPIC)
endif()
add_compile_options(-pthread)

find_package(nlohmann_json 3 REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Qml QmlModels Quick OpenGL Network GLOBAL)

set(pch_source "${CMAKE_CURRENT_LIST_DIR}/pch.cpp")
# A family's header is made with no more macros than every user of it has: GCC refuses a
# header made with a macro that its user lacks (Qt's targets each define QT_<module>_LIB), so
# the Qt families take Qt's include folders, its options and its other macros, not its targets.
function(brevanto_pch_family name)
  cmake_parse_arguments(arg "QT" "" "HEADERS;LINKS" ${ARGN})
  add_library(${name} OBJECT "${pch_source}")
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name} PRIVATE ${arg_LINKS})
  if(arg_QT)
    foreach(module Core Gui Qml QmlModels Quick OpenGL Network)
      target_include_directories(${name} SYSTEM PRIVATE
        $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_compile_options(${name} PRIVATE -fPIC)
    target_compile_definitions(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
  endif()
  target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
endfunction()

brevanto_pch_family(brevanto_pch_core HEADERS ${BREVANTO_PCH_STD}
  LINKS nlohmann_json::nlohmann_json)
brevanto_pch_family(brevanto_pch_qt QT HEADERS ${BREVANTO_PCH_STD} ${BREVANTO_PCH_QT}
  LINKS nlohmann_json::nlohmann_json)
if(BREVANTO_TESTS)
  find_package(GTest REQUIRED)
  brevanto_pch_family(brevanto_pch_test HEADERS ${BREVANTO_PCH_STD} ${BREVANTO_PCH_TEST}
    LINKS nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  brevanto_pch_family(brevanto_pch_qt_test QT
    HEADERS ${BREVANTO_PCH_STD} ${BREVANTO_PCH_TEST} ${BREVANTO_PCH_QT}
    LINKS nlohmann_json::nlohmann_json GTest::gtest GTest::gmock)
  # Built as the tests' code that uses them is.
  target_compile_options(brevanto_pch_test PRIVATE ${BREVANTO_TEST_CODE_OPTIONS})
  target_compile_options(brevanto_pch_qt_test PRIVATE ${BREVANTO_TEST_CODE_OPTIONS})
endif()

# Whether a target sees a library's headers: its own links and, through them, what each of our
# targets passes on to those that link it.
function(brevanto_sees target library out)
  set(seen "")
  get_target_property(queue ${target} LINK_LIBRARIES)
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item STREQUAL library)
      set(found TRUE)
      break()
    endif()
    if(NOT TARGET "${item}" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    get_target_property(more "${item}" INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND queue ${more})
    endif()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Gives every C++ target made in `directory` and below (but the families and those listed in
# BREVANTO_NO_PCH) its family's header. Called once the whole tree is configured, when every
# link is known.
function(brevanto_use_precompiled_headers directory)
  get_directory_property(targets DIRECTORY "${directory}" BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$"
       OR target MATCHES "^brevanto_pch_" OR target IN_LIST BREVANTO_NO_PCH)
      continue()
    endif()
    brevanto_sees(${target} Qt6::Quick qt)
    brevanto_sees(${target} Qt6::Core qt_core)
    brevanto_sees(${target} GTest::gtest test)
    if(qt_core AND NOT qt AND NOT BUILD_SHARED_LIBS)
      # Qt compiles its users as position-independent code, the others' family is not.
      continue()
    elseif(qt AND test)
      target_precompile_headers(${target} REUSE_FROM brevanto_pch_qt_test)
    elseif(qt)
      target_precompile_headers(${target} REUSE_FROM brevanto_pch_qt)
    elseif(test)
      target_precompile_headers(${target} REUSE_FROM brevanto_pch_test)
    else()
      target_precompile_headers(${target} REUSE_FROM brevanto_pch_core)
    endif()
  endforeach()
  get_directory_property(children DIRECTORY "${directory}" SUBDIRECTORIES)
  foreach(child IN LISTS children)
    brevanto_use_precompiled_headers("${child}")
  endforeach()
endfunction()
