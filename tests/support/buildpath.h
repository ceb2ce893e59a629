#pragma once

#include <QString>

// A file or folder of the build tree, named by its path relative to the tree's root (the
// nearest folder above the running program that holds CMakeCache.txt). Tests are compiled with
// such relative paths, so that their objects don't depend on where the tree is; an absolute path
// is taken as it is. Safe to call before the application object exists.
QString buildPath(const char *relative);
