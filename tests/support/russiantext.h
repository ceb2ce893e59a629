#pragma once

#include <QString>

// `count` Russian letters (two bytes each in UTF-8): the alphabet in turn, from its letter
// `offset` on.
inline QString russianLetters(int count, int offset = 0)
{
    static const QString alphabet = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    QString text;
    text.reserve(count);
    for (int c = 0; c < count; ++c)
        text.append(alphabet.at((offset + c) % alphabet.size()));
    return text;
}
