#pragma once

#include <QString>

namespace Mitsu {

// The texts of the register's error numbers.
class Exception
{
public:
    // "Неизвестная ошибка" for a number the register does not define.
    static QString parseError(int code);
};

} // namespace Mitsu
