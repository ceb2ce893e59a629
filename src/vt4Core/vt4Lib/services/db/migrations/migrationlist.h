#pragma once

#include "services/db/imigration.h"

#include <QStringList>
#include <memory>
#include <vector>

inline constexpr std::size_t kMigrationCount = 41;

// One instance of every schema step, in the order the database service runs them.
std::vector<std::unique_ptr<IMigration>> createMigrationList();

// The recorded names of the steps in list order (one name appears twice).
QStringList migrationNames();
