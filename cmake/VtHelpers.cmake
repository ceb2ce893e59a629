# Precompiled Qt headers: only the ones most sources include. Every translation unit loads the
# whole precompiled header (seconds under the sanitizers), so module umbrella headers would cost
# each one more than they save; anything else is included where it is used.
set(VT_QT_PCH_HEADERS
  <QString>
  <QStringList>
  <QList>
  <QHash>
  <QVariant>
  <QObject>
  <QFuture>
  <QJsonObject>
  <QJsonArray>
  <QJsonDocument>
  <QDateTime>
  <QSqlDatabase>
  <QSqlQuery>
  <QSqlError>
)

# vt_add_qt_pch(): the target vt_qtpch that makes one precompiled header of that set for libraries
# to reuse (target_precompile_headers(<target> REUSE_FROM vt_qtpch)) instead of each making its
# own. Built with nothing but QtCore's definitions: GCC takes a precompiled header only where every
# macro defined when it was made is defined alike, and every user links QtCore.
function(vt_add_qt_pch)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vt_qtpch.cpp CONTENT "// The precompiled header is the point.\n")
  add_library(vt_qtpch OBJECT ${CMAKE_BINARY_DIR}/vt_qtpch.cpp)
  target_link_libraries(vt_qtpch PRIVATE Qt6::Core)
  # The SQL headers of the set, without QtSql's definition.
  target_include_directories(vt_qtpch PRIVATE $<TARGET_PROPERTY:Qt6::Sql,INTERFACE_INCLUDE_DIRECTORIES>)
  target_precompile_headers(vt_qtpch PRIVATE ${VT_QT_PCH_HEADERS})
endfunction()

# Most of a library source's compile time goes to code for the Qt templates it instantiates, and
# every source instantiates much the same ones: compiled in batches, each batch makes that code
# once. Small batches keep a rebuild after one edit short.
option(VT_UNITY_BUILD "Compile the libraries' sources in batches" ON)
set(VT_UNITY_BATCH_SIZE 12 CACHE STRING "Sources per batch of a library")

# vt_unity_build(<target> [EXCLUDE <regex>]): the target's sources are compiled in batches (see
# above). The batch files include their sources by paths relative to the build folder, not
# CMake's own unity files' absolute ones: a clone at another path then hits the compiler cache.
# Sources with compile settings of their own, and those matching EXCLUDE, are compiled alone.
function(vt_unity_build target)
  cmake_parse_arguments(ARG "" "EXCLUDE" "" ${ARGN})
  if(NOT VT_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(batched "")
  set(batch "")
  set(content "")
  set(index 0)
  list(LENGTH sources remaining)
  foreach(src IN LISTS sources)
    math(EXPR remaining "${remaining} - 1")
    set(own "")
    if(src MATCHES "\\.cpp$" AND NOT src MATCHES "^\\$<")
      get_filename_component(src ${src} ABSOLUTE)
      foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES SKIP_PRECOMPILE_HEADERS)
        get_source_file_property(value ${src} ${property})
        if(value)
          set(own TRUE)
        endif()
      endforeach()
      if(ARG_EXCLUDE AND src MATCHES "${ARG_EXCLUDE}")
        set(own TRUE)
      endif()
      if(NOT own)
        file(RELATIVE_PATH relative ${dir} ${src})
        string(APPEND content "#include \"${relative}\"\n")
        list(APPEND batch ${src})
      endif()
    endif()
    list(LENGTH batch size)
    if(size GREATER 0 AND (size EQUAL VT_UNITY_BATCH_SIZE OR remaining EQUAL 0))
      # Rewritten only when the list changes, so a new configure recompiles nothing.
      file(CONFIGURE OUTPUT ${dir}/unity_${index}.cpp CONTENT "${content}" @ONLY)
      target_sources(${target} PRIVATE ${dir}/unity_${index}.cpp)
      list(APPEND batched ${batch})
      set(batch "")
      set(content "")
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(batched)
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
  endif()
endfunction()

# What every test process runs with, besides its platform.
set(VT_TEST_ENV "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1;LC_ALL=C.UTF-8")

# A fresh tree has no timings of its own, and ctest would then start tests in number order:
# the longest (each 20-60 s on two cores) start first instead, so none is left to run alone at
# the end.
set(VT_LONG_TESTS tst_dbservice tst_mainwindow tst_orderflows tst_backsyncdbservice tst_peersync
  tst_listmodelframe tst_kktoperations tst_mitsudevice tst_endtoend_xcb tst_support tst_escposprinter
  tst_printservice tst_printflows tst_fiscalsale tst_kegflows tst_shiftflows tst_rrelectro
  tst_kassatkadevice)

function(vt_test_order name)
  if(name IN_LIST VT_LONG_TESTS)
    set_tests_properties(${name} PROPERTIES COST 100)
  endif()
endfunction()

# vt_add_qtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# Builds one Qt Test executable and registers it with CTest.
function(vt_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vt4Lib vt_testsupport Qt6::Test ${ARG_LIBS})
  target_precompile_headers(${name} REUSE_FROM vt_testsupport)
  # A test's classes are declared in its source, which ends with #include "<source>.moc". moc
  # runs on that source alone: automoc would also read every header the source includes and
  # make an empty moc unit that loads the precompiled header, seconds per test on every build.
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  set(moc_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_moc)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(src ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME_WE)
    add_custom_command(OUTPUT ${moc_dir}/${base}.moc
      COMMAND Qt6::moc ${src} -o ${moc_dir}/${base}.moc
      DEPENDS ${src} Qt6::moc
      COMMENT "Generating ${base}.moc"
      VERBATIM)
    target_sources(${name} PRIVATE ${moc_dir}/${base}.moc)
    set_source_files_properties(${moc_dir}/${base}.moc TARGET_DIRECTORY ${name} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  target_include_directories(${name} PRIVATE ${moc_dir})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${VT_TEST_ENV}"
    TIMEOUT 300
    LABELS "${ARG_LABELS}")
  vt_test_order(${name})
endfunction()

# vt_add_quick_tests(<runner> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                    [XCB_TESTS <regex>] [XCB_SCREEN <WxHxD>] [XCB_TIMEOUT <seconds>])
# One Quick Test runner linked with the QML module; every tst_*.qml beside it is one CTest test,
# run offscreen. Tests whose names match XCB_TESTS take pictures, and effects render only on a
# real window system: they run under Xvfb (default screen 1600x1000x24, timeout 600 s) with the
# xcb platform and save into screenshots/ of the build tree. They render on the main thread: with
# a render thread, Qt Quick Test's own handler of a finished frame ran there and now and then
# crashed on a busy machine.
function(vt_add_quick_tests runner)
  cmake_parse_arguments(ARG "" "XCB_TESTS;XCB_SCREEN;XCB_TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_XCB_SCREEN)
    set(ARG_XCB_SCREEN 1600x1000x24)
  endif()
  if(NOT ARG_XCB_TIMEOUT)
    set(ARG_XCB_TIMEOUT 600)
  endif()
  qt_add_executable(${runner} ${ARG_SOURCES})
  target_link_libraries(${runner} PRIVATE
    ${ARG_LIBS} Qt6::Quick Qt6::QuickControls2 Qt6::QuickTest vt4AppQml vt4AppQmlplugin)
  file(GLOB suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.qml)
  foreach(file ${suites})
    get_filename_component(name ${file} NAME_WE)
    if(ARG_XCB_TESTS AND name MATCHES "${ARG_XCB_TESTS}")
      add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 ${ARG_XCB_SCREEN}"
        $<TARGET_FILE:${runner}> -input ${file})
      set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_XCB_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=xcb;QSG_RENDER_LOOP=basic;VT_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots;${VT_TEST_ENV}")
    else()
      add_test(NAME ${name} COMMAND ${runner} -input ${file})
      set_tests_properties(${name} PROPERTIES TIMEOUT 300
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${VT_TEST_ENV}")
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    vt_test_order(${name})
  endforeach()
endfunction()
