#pragma once

#include <QSet>
#include <QString>

// Names of changed tables (the records' staticTableName).
using TableSet = QSet<QString>;
