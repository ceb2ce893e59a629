/*
 * Turns a document's elements into one HTML string. HtmlDocument::toHtml joins what its elements
 * return, in list order, with no html or body wrapper. Only HtmlText sends the shared fields
 * through style(); a picture reads just align, and lines and tables write fixed CSS.
 */
#include "htmlelements.h"

namespace Printing {

namespace {

// Escaped, with each line feed a line break.
QString htmlText(const QString &text)
{
    // Escaping has to come first, or the inserted <br> would itself be escaped and print as text.
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

} // namespace

HtmlElement::~HtmlElement() = default;

QString HtmlElement::style() const
{
    QString css;
    if (!align.isEmpty())
        css += QStringLiteral("text-align:%1;").arg(align);
    if (fontSizePt > 0)
        css += QStringLiteral("font-size:%1pt;").arg(fontSizePt);
    if (margin > 0)
        css += QStringLiteral("margin:%1px;").arg(margin);
    if (padding > 0)
        css += QStringLiteral("padding:%1px;").arg(padding);
    if (fontWeight > 0)
        css += QStringLiteral("font-weight:%1;").arg(fontWeight);
    // Written after the point size, so by CSS rules the percentage wins when both are set.
    if (fontSizePercent > 0)
        css += QStringLiteral("font-size:%1%;").arg(fontSizePercent);
    return css + QStringLiteral("color: black;");
}

QString HtmlText::toHtml() const
{
    // One pass over the template: a "%1" inside the text stays as it is.
    return QStringLiteral("<%3 style='%1'>%2</%3>").arg(style(), htmlText(text), tag);
}

QString HtmlLine::toHtml() const
{
    return QStringLiteral("<hr width='100%' style='background-color: black;' >");
}

QString HtmlImage::toHtml() const
{
    QString size;
    if (width > 0)
        size += QStringLiteral(" width='%1'").arg(width);
    if (height > 0)
        size += QStringLiteral(" height='%1'").arg(height);
    const QString alignment = align.isEmpty() ? QString() : QStringLiteral(" align=\"%1\"").arg(align);
    // All three strings go in with one arg call, so a percent sequence in src, such as "%20", is
    // not taken for a placeholder.
    return QStringLiteral("<p%1 style=\"margin:0;color:black;\"><img src=\"%2\"%3/></p>")
        .arg(alignment, src.toHtmlEscaped(), size);
}

QString HtmlTable::toHtml() const
{
    QString rows;
    for (const Table::Item &item : items)
        rows += itemToHtml(item, 0);
    return QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"2\" style=\"color:black;\">")
        + rows + QStringLiteral("</table>");
}

QString HtmlTable::itemToHtml(const Table::Item &item, int depth) const
{
    QString cell = QStringLiteral("color:black;");
    if (item.doubleWidth)
        cell += QStringLiteral("font-weight:700;");
    if (item.doubleHeight)
        cell += QStringLiteral("font-size:200%;");
    // The indent goes in as a string to keep this a single pass too. Depth 2 gives 32 pixels.
    QString rows = QStringLiteral("<tr><td style=\"%1padding-left:%2px;text-align:left;\">%3</td>"
                                  "<td style=\"%1text-align:right;\">%4</td></tr>")
                       .arg(cell, QString::number(16 * depth), item.left.toHtmlEscaped(),
                            item.right.toHtmlEscaped());
    // Children become rows of the same table right after their parent, so only the padding shows
    // the nesting.
    for (const Table::Item &child : item.children)
        rows += itemToHtml(child, depth + 1);
    return rows;
}

HtmlDocument::~HtmlDocument()
{
    // Elements must be allocated with new and deleted nowhere else.
    qDeleteAll(elements);
}

QString HtmlDocument::toHtml() const
{
    QString html;
    for (const HtmlElement *element : elements)
        html += element->toHtml();
    return html;
}

} // namespace Printing
