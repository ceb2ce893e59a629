# Precompiled Qt headers: only the ones most sources include. Every translation unit loads the
# whole precompiled header, so module umbrella headers (hundreds of MB with debug information)
# would cost each one more than they save; anything else is included where it is used.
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

# vt_add_qtest(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# Builds one Qt Test executable and registers it with CTest.
function(vt_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vt4Lib vt_testsupport Qt6::Test ${ARG_LIBS})
  target_precompile_headers(${name} REUSE_FROM vt_testsupport)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1;LC_ALL=C.UTF-8"
    TIMEOUT 300
    LABELS "${ARG_LABELS}")
endfunction()
