#pragma once

#include "printing/primitive.h"

#include <QList>
#include <QString>

namespace Printing {

// The HTML a document is painted from (AbstractPrintableDocument::asImage). Every text that
// comes from a document is escaped: markup in names, comments or slips prints as it stands.
class HtmlElement
{
public:
    virtual ~HtmlElement();
    virtual QString toHtml() const = 0;

    // The fields below as one inline CSS text; "color: black;" always comes last.
    QString style() const;

    QString align; // CSS text-align, or empty
    int fontWeight = 0;
    int fontSizePercent = 0;
    int fontSizePt = 0;
    int margin = 0;  // pixels
    int padding = 0; // pixels
};

// One element named tag holding an escaped text whose line feeds become <br>.
class HtmlText : public HtmlElement
{
public:
    QString toHtml() const override;

    QString text;
    QString tag;
};

class HtmlLine : public HtmlElement
{
public:
    QString toHtml() const override;
};

// A picture in its own paragraph; width and height 0 are left out.
class HtmlImage : public HtmlElement
{
public:
    QString toHtml() const override;

    QString src;
    int width = 0;
    int height = 0;
};

// Two columns, nested rows indented 16 pixels a level; the layout does not change the HTML.
class HtmlTable : public HtmlElement
{
public:
    QString toHtml() const override;
    QString itemToHtml(const Table::Item &item, int depth) const;

    Table::Layout layout = Table::Cascade;
    QList<Table::Item> items;
};

// The elements in document order; owns them.
class HtmlDocument
{
public:
    HtmlDocument() = default;
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument &) = delete;
    HtmlDocument &operator=(const HtmlDocument &) = delete;

    QString toHtml() const;

    QList<HtmlElement *> elements;
};

} // namespace Printing
