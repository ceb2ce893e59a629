#pragma once

#include <QString>
#include <QStringList>
#include <QJsonObject>

namespace Kassatka {

// One fixed-width line of a Kassatka print request: 64 columns, 32 in double width. The
// text always keeps exactly width characters.
class TextLine
{
public:
    enum Aligment : int { Left = 0, Right = 1, Center = 2 };

    static constexpr int Columns = 64;

    explicit TextLine(bool doubleWidth = false, bool doubleHeight = false);

    TextLine &insert(int position, const QString &text);
    TextLine &insert(const QString &text, int alignment);
    TextLine &insert(double number, int alignment);
    TextLine &insert(int number, int alignment);
    TextLine &font(int n);
    TextLine &fill(char c);

    QJsonObject toJSON() const { return {}; }
    QString string() const { return m_text; }
    int width() const { return m_width; }

    // A text cut into lines of at most width characters, broken at spaces where it can be.
    static QStringList wrap(const QString &text, int width);

private:
    int m_width;
    QString m_text;
    int m_font = 0;
    bool m_doubleWidth;
    bool m_doubleHeight;
};

} // namespace Kassatka
