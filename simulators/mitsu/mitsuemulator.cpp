/*
 * Plays a fiscal register that takes XML-like commands over TCP or framed serial, with a
 * line-based control channel for tests. Bytes from either transport are gathered until a command
 * is whole, then go to handle(), which picks a planned fault, logs the command, runs its elements
 * through execute() and encodes the answer. sendTcp() or sendSerial() delivers that answer,
 * distorted if a fault was picked. Both transports share one shift, open document, totals and
 * clock offset, so a receipt begun on one can be closed on the other. The control channel reads
 * and changes that same state.
 */
#include "mitsuemulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextCodec>
#include <QTimer>

#include <cmath>

namespace {

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char PART = 0x17;

// Works in one pass and never rereads what it wrote, so "&amp;lt;" becomes "&lt;" and not "<".
// Anything it cannot resolve stays in the output as it was typed.
QString decodeEntities(QString text)
{
    static const QRegularExpression numeric(QStringLiteral("&#(x?)([0-9a-fA-F]+);"));
    QString out;
    int pos = 0;
    while (true) {
        const int amp = text.indexOf(QLatin1Char('&'), pos);
        if (amp < 0) {
            out += text.mid(pos);
            break;
        }
        out += text.mid(pos, amp - pos);
        const int semi = text.indexOf(QLatin1Char(';'), amp);
        const QString entity = semi < 0 ? QString() : text.mid(amp + 1, semi - amp - 1).toLower();
        QString replacement;
        if (entity == QLatin1String("amp"))
            replacement = QStringLiteral("&");
        else if (entity == QLatin1String("lt"))
            replacement = QStringLiteral("<");
        else if (entity == QLatin1String("gt"))
            replacement = QStringLiteral(">");
        else if (entity == QLatin1String("apos"))
            replacement = QStringLiteral("'");
        else if (entity == QLatin1String("quot"))
            replacement = QStringLiteral("\"");
        else if (entity.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            // Both forms give the same character: "&#65;" is read as decimal 65 and "&#x41;" as
            // hexadecimal 41, and each yields "A". The entity was lowercased above, so "&#X41;"
            // works too.
            const uint code = entity.startsWith(QLatin1String("#x")) ? entity.mid(2).toUInt(&ok, 16)
                                                                      : entity.mid(1).toUInt(&ok, 10);
            if (ok)
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        }
        // An unknown name, a bad number or a missing semicolon ends here. Only the ampersand is
        // copied and the scan resumes right after it, so "&foo;" survives whole and a valid entity
        // later in the text is still found.
        if (replacement.isEmpty()) {
            out += QLatin1Char('&');
            pos = amp + 1;
        } else {
            out += replacement;
            pos = semi + 1;
        }
    }
    return out;
}

// Recursive descent parser with a single cursor, i, that the methods move forward through the
// text. After element() returns false the cursor rests wherever parsing stopped, so the caller has
// to give up on the rest of the text.
class Reader
{
public:
    explicit Reader(const QString &text) : s(text) {}

    void blanks()
    {
        while (i < s.size() && s.at(i).isSpace())
            ++i;
    }

    QString name()
    {
        const int start = i;
        while (i < s.size() && (s.at(i).isLetterOrNumber() || s.at(i) == QLatin1Char('_') || s.at(i) == QLatin1Char('-')))
            ++i;
        return s.mid(start, i - start);
    }

    // One element starting at '<'; false when malformed.
    bool element(TagNode &node)
    {
        blanks();
        if (i >= s.size() || s.at(i) != QLatin1Char('<'))
            return false;
        ++i;
        blanks();
        // Element and attribute names are stored in upper case. Lookups elsewhere compare against
        // upper case literals, which makes commands case-insensitive while attribute values keep
        // their case.
        node.name = name().toUpper();
        if (node.name.isEmpty())
            return false;
        while (true) {
            blanks();
            if (i >= s.size())
                return false;
            // A self-closing element ends here with no text and no children, so the content loop
            // below is not entered.
            if (s.at(i) == QLatin1Char('/')) {
                ++i;
                blanks();
                if (i >= s.size() || s.at(i) != QLatin1Char('>'))
                    return false;
                ++i;
                return true;
            }
            if (s.at(i) == QLatin1Char('>')) {
                ++i;
                break;
            }
            const QString key = name().toUpper();
            if (key.isEmpty())
                return false;
            blanks();
            if (i >= s.size() || s.at(i) != QLatin1Char('='))
                return false;
            ++i;
            blanks();
            if (i >= s.size() || (s.at(i) != QLatin1Char('\'') && s.at(i) != QLatin1Char('"')))
                return false;
            const QChar quote = s.at(i++);
            const int end = s.indexOf(quote, i);
            if (end < 0)
                return false;
            // Entities are decoded only after the closing quote has been found. Decoding first
            // would let an encoded quote inside the value end it too early.
            node.attrs.insert(key, decodeEntities(s.mid(i, end - i)));
            i = end + 1;
        }
        // Content: text and children up to the matching end tag.
        while (true) {
            const int lt = s.indexOf(QLatin1Char('<'), i);
            if (lt < 0)
                return false;
            // Text pieces around children are joined into one string: "<A>x<B/>y</A>" gives A the
            // text "xy" and one child B. Where the child stood within the text is not kept.
            node.text += decodeEntities(s.mid(i, lt - i));
            i = lt;
            // Looks ahead with j instead of i because a child element must be parsed from its '<'.
            // The cursor moves only once a slash shows that this is an end tag.
            int j = i + 1;
            while (j < s.size() && s.at(j).isSpace())
                ++j;
            if (j < s.size() && s.at(j) == QLatin1Char('/')) {
                i = j + 1;
                blanks();
                // The end tag is compared in upper case, so "<add></ADD>" matches. A different
                // name makes the whole command malformed.
                if (name().toUpper() != node.name)
                    return false;
                blanks();
                if (i >= s.size() || s.at(i) != QLatin1Char('>'))
                    return false;
                ++i;
                return true;
            }
            TagNode child;
            if (!element(child))
                return false;
            node.children.append(child);
        }
    }

    bool atEnd()
    {
        blanks();
        return i >= s.size();
    }

private:
    // A reference, not a copy: the string given to the constructor must outlive the reader.
    const QString &s;
    int i = 0;
};

// Builds the form in which handle() logs a parsed element, recursing into children so that a test
// sees the same tree that execute() was given.
QJsonObject toJson(const TagNode &node)
{
    QJsonObject attrs;
    for (auto it = node.attrs.cbegin(); it != node.attrs.cend(); ++it)
        attrs.insert(it.key(), it.value());
    QJsonArray children;
    for (const TagNode &child : node.children)
        children.append(toJson(child));
    return {{QStringLiteral("name"), node.name},
            {QStringLiteral("attrs"), attrs},
            {QStringLiteral("text"), node.text},
            {QStringLiteral("children"), children}};
}

// Gives rubles with a point and two decimals, so 12345 becomes "123.45" and 0 becomes "0.00".
QString money(qint64 kopecks)
{
    return QString::number(double(kopecks) / 100.0, 'f', 2);
}

// Complete when every opened element has closed; 0x17 joins parts of one command.
bool complete(const QByteArray &data)
{
    // Counts tags without parsing names: "<A>" raises the depth, "</A>" lowers it and "<A/>"
    // leaves it alone. "<ADD>x</ADD>" goes 1, 0 and is complete, while "<ADD>x" stops at 1 and
    // waits for more bytes. Mismatched names pass here and are rejected later by the parser.
    int depth = 0;
    int elements = 0;
    for (int i = 0; i < data.size(); ++i) {
        if (data.at(i) != '<')
            continue;
        // Quotes are tracked so that a '>' inside an attribute value does not end the tag.
        char quote = 0;
        int j = i + 1;
        for (; j < data.size(); ++j) {
            const char c = data.at(j);
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        // The tag itself is still cut off, for example in the middle of an attribute, so more data
        // is needed.
        if (j >= data.size())
            return false;
        const QByteArray tag = data.mid(i + 1, j - i - 1).trimmed();
        if (tag.startsWith('/'))
            --depth;
        else if (!tag.endsWith('/'))
            ++depth;
        if (depth == 0)
            ++elements;
        i = j;
    }
    // Requiring at least one element keeps empty or blank input from counting as a command.
    return depth == 0 && elements > 0;
}

} // namespace

// Returns the first child of that name or null. The pointer refers into this node's own list, so
// it is valid only while the node lives and its children are unchanged.
const TagNode *TagNode::child(const QString &childName) const
{
    for (const TagNode &node : children)
        if (node.name == childName.toUpper())
            return &node;
    return nullptr;
}

// Fills node with the first element; further elements are parsed only to check and count them. Any
// malformed element fails the whole text, and then elementCount is not written and node may be
// partly filled.
bool parseTag(const QString &text, TagNode &node, int *elementCount)
{
    Reader reader(text);
    if (!reader.element(node))
        return false;
    int count = 1;
    while (!reader.atEnd()) {
        TagNode extra;
        if (!reader.element(extra))
            return false;
        ++count;
    }
    if (elementCount)
        *elementCount = count;
    return true;
}

// One codec serves both directions: handle() decodes commands and encodes answers with it. The
// control channel uses UTF-8 instead.
MitsuEmulator::MitsuEmulator(QObject *parent)
    : QObject(parent)
    , m_codec(QTextCodec::codecForName("Windows-1251"))
{
}

// Returns the port really taken, which matters when 0 asks the system for a free one, or -1 when
// listening fails. Only the loopback address is bound.
int MitsuEmulator::listenTcp(quint16 port)
{
    m_tcp = new QTcpServer(this);
    if (!m_tcp->listen(QHostAddress::LocalHost, port))
        return -1;
    connect(m_tcp, &QTcpServer::newConnection, this, &MitsuEmulator::onTcpConnection);
    return m_tcp->serverPort();
}

bool MitsuEmulator::openSerial(const QString &path)
{
    m_serial = new QSerialPort(path, this);
    if (!m_serial->open(QIODevice::ReadWrite))
        return false;
    connect(m_serial, &QSerialPort::readyRead, this, &MitsuEmulator::onSerialData);
    return true;
}

int MitsuEmulator::listenControl(quint16 port)
{
    m_controlServer = new QTcpServer(this);
    if (!m_controlServer->listen(QHostAddress::LocalHost, port))
        return -1;
    connect(m_controlServer, &QTcpServer::newConnection, this, &MitsuEmulator::onControlConnection);
    return m_controlServer->serverPort();
}

// Takes one whole command, already freed of framing or part marks, and returns the encoded answer
// plus the fault the transport must apply. Only an Error fault stops the command from running.
// With the others the state changes even if the answer is then lost, so a test can check how a
// client recovers from a receipt that was registered but not confirmed.
MitsuEmulator::Reply MitsuEmulator::handle(const QByteArray &raw)
{
    const QString command = m_codec->toUnicode(raw);
    Reply reply;
    for (int i = 0; i < m_faults.size(); ++i) {
        Fault &fault = m_faults[i];
        // Each waiting fault counts every command since it was added, even when another fault is
        // picked for this one. A fault with nth 2 therefore means the second command after it was
        // planned.
        ++fault.seen;
        const bool hit = fault.nth > 0 ? fault.seen == fault.nth
                                       : command.contains(fault.match, Qt::CaseInsensitive);
        if (hit && !reply.hasFault) {
            reply.hasFault = true;
            reply.kind = fault.kind;
            reply.value = fault.value;
            // A fault fires once. Its kind and value are copied first because removal ends the
            // reference, and stepping i back keeps the next entry from being skipped.
            m_faults.removeAt(i--);
        }
    }
    Reader reader(command);
    QList<TagNode> nodes;
    bool wellFormed = true;
    while (!reader.atEnd()) {
        TagNode one;
        if (!reader.element(one)) {
            wellFormed = false;
            break;
        }
        nodes.append(one);
    }
    QJsonArray elements;
    for (const TagNode &one : nodes)
        elements.append(toJson(one));
    // Logged before execution, so commands that are malformed or answered with a planned error
    // appear too. Each entry is a JSON text of its own, which lets LOG join them into an array.
    m_log.append(QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("raw"), command},
                                                             {QStringLiteral("elements"), elements}})
                                       .toJson(QJsonDocument::Compact)));
    QString answer;
    if (reply.hasFault && reply.kind == Fault::Error) {
        // The fault's value is the error code to report, and the command is not executed.
        answer = error(reply.value);
    } else if (!wellFormed || nodes.isEmpty()) {
        // One malformed element rejects the whole command, so the well-formed ones before it do
        // not run either.
        answer = error(99);
    } else {
        // Every element runs, as a register reading the line would; the last one answers.
        for (const TagNode &one : nodes)
            answer = execute(one);
    }
    reply.body = m_codec->fromUnicode(answer);
    // Spaces go in before the closing "/>", so the answer stays valid while growing to the wanted
    // byte count. "<OK/>" with value 20 gets 15 spaces after "<OK". Answers that end in an end tag
    // or are already long enough stay unchanged.
    if (reply.hasFault && reply.kind == Fault::Pad && reply.body.endsWith("/>") && reply.body.size() < reply.value)
        reply.body.insert(reply.body.size() - 2, QByteArray(reply.value - reply.body.size(), ' '));
    return reply;
}

// Registers the open document: advances the document and receipt counters, builds the answer, then
// clears the document and its sums so that the next one can open. The answer has to be built
// before the clearing because it carries the total.
QString MitsuEmulator::receiptResult()
{
    const QDateTime now = QDateTime::currentDateTime().addSecs(m_clockOffsetSecs);
    ++m_fd;
    ++m_receiptInShift;
    m_lastResult = QStringLiteral("<OK CHECK='%1' TOTAL='%2' FD='%3' FP='%4' DATE='%5' TIME='%6' SHIFT='%7'/>")
                       .arg(m_receiptInShift)
                       .arg(money(m_docTotal))
                       .arg(m_fd)
                       .arg(QString::number(3000000000u + uint(m_fd) * 7919u))
                       .arg(now.toString(QStringLiteral("yyyy-MM-dd")), now.toString(QStringLiteral("HH:mm:ss")))
                       .arg(m_shiftNumber);
    m_openDoc.clear();
    m_docTotal = 0;
    m_paid = 0;
    return m_lastResult;
}

// Runs one element against the shared state and returns the answer text. Branches are tested in
// order, so an element with several known attributes is handled by the first that matches: GET
// with both DATE and VER answers the date only.
QString MitsuEmulator::execute(const TagNode &node)
{
    static const QString ok = QStringLiteral("<OK/>");
    const QDateTime now = QDateTime::currentDateTime().addSecs(m_clockOffsetSecs);
    const QString &name = node.name;
    if (name == QLatin1String("GET")) {
        if (node.attrs.contains(QStringLiteral("DATE")))
            return QStringLiteral("<OK DATE='%1' TIME='%2'/>")
                .arg(now.toString(QStringLiteral("yyyy-MM-dd")), now.toString(QStringLiteral("HH:mm:ss")));
        if (node.attrs.contains(QStringLiteral("VER")))
            return QStringLiteral("<OK VER='1.2.16' SERIAL='%1'/>").arg(m_serialNumber);
        if (node.attrs.contains(QStringLiteral("DEV")))
            return QStringLiteral("<OK DEV='MITSU-1-F'/>");
        if (node.attrs.contains(QStringLiteral("REG")))
            return QStringLiteral("<OK T1037='0000000001012345' T1062='0,2' T1018='7701234567'>"
                                  "<T1048>ООО &quot;Ромашка&quot;</T1048><T1009>Москва, ул. Тверская, 1</T1009>"
                                  "<T1046>ОФД Тест</T1046></OK>");
        if (node.attrs.contains(QStringLiteral("DOC")))
            return QStringLiteral("<OK DOC='%1' STATE='%2'/>").arg(m_openDoc).arg(m_openDoc.isEmpty() ? 0 : 1);
        const QString info = node.attr(QStringLiteral("INFO")).toUpper();
        if (info == QLatin1String("F"))
            return QStringLiteral("<OK FN='%1' FFD='1.2' VALID='2027-12-31' PHASE='3'/>").arg(m_fnNumber);
        if (info == QLatin1String("0"))
            return QStringLiteral("<OK SHIFT='%1' STATE='%2' COUNT='%3'/>")
                .arg(m_shiftNumber)
                .arg(m_shiftState)
                .arg(m_receiptInShift);
        if (info == QLatin1String("O"))
            return QStringLiteral("<OK COUNT='0' FIRST='0' DATE='%1' TIME='%2'/>")
                .arg(now.toString(QStringLiteral("yyyy-MM-dd")), now.toString(QStringLiteral("HH:mm")));
        return error(96);
    }
    if (name == QLatin1String("SET")) {
        if (node.attrs.contains(QStringLiteral("DATE"))) {
            const QDateTime wanted = QDateTime::fromString(
                node.attr(QStringLiteral("DATE")) + QLatin1Char(' ') + node.attr(QStringLiteral("TIME")),
                QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!wanted.isValid())
                return error(204);
            // The clock is kept as an offset from the host's time, so it goes on running after
            // being set. Setting a time one hour ahead stores 3600.
            m_clockOffsetSecs = QDateTime::currentDateTime().secsTo(wanted);
            return ok;
        }
        if (node.attrs.contains(QStringLiteral("TIMEZONE"))) {
            m_timeZone = node.attr(QStringLiteral("TIMEZONE")).toInt();
            return ok;
        }
        if (node.attrs.contains(QStringLiteral("CASHIER")))
            return ok;
        return error(96);
    }
    if (name == QLatin1String("DO")) {
        const QString shift = node.attr(QStringLiteral("SHIFT")).toUpper();
        if (shift == QLatin1String("OPEN")) {
            if (m_shiftState == 1)
                return error(20);
            m_shiftState = 1;
            // The number advances on opening, so closing reports the same shift number. Both
            // operations use up a document number, and the receipt count starts again from zero.
            ++m_shiftNumber;
            m_receiptInShift = 0;
            return QStringLiteral("<OK SHIFT='%1' FD='%2'/>").arg(m_shiftNumber).arg(++m_fd);
        }
        if (shift == QLatin1String("CLOSE")) {
            if (m_shiftState != 1)
                return error(21);
            m_shiftState = 0;
            return QStringLiteral("<OK SHIFT='%1' FD='%2'/>").arg(m_shiftNumber).arg(++m_fd);
        }
        const QString mark = node.attr(QStringLiteral("MARK")).toUpper();
        if (!mark.isEmpty()) {
            if (mark == QLatin1String("GET"))
                return QStringLiteral("<OK MARK='GET' RES='1' TYPE='1'/>");
            if (mark == QLatin1String("REQ"))
                return QStringLiteral("<OK MARK='REQ' ST='%1' RES='15'/>").arg(node.attr(QStringLiteral("ST")));
            return ok;
        }
        const QString check = node.attr(QStringLiteral("CHECK")).toUpper();
        if (check == QLatin1String("OPEN") || check == QLatin1String("CORR")) {
            // The open document is checked before the shift, so with both conditions broken the
            // answer is 22 and not 21. A text document, below, needs no open shift.
            if (!m_openDoc.isEmpty())
                return error(22);
            if (m_shiftState != 1)
                return error(21);
            m_openDoc = check == QLatin1String("OPEN") ? QStringLiteral("CHECK") : QStringLiteral("CORR");
            m_docTotal = 0;
            m_paid = 0;
            return ok;
        }
        if (check == QLatin1String("TXT")) {
            if (!m_openDoc.isEmpty())
                return error(22);
            m_openDoc = QStringLiteral("TXT");
            return ok;
        }
        if (check == QLatin1String("CANCEL")) {
            if (m_openDoc.isEmpty())
                return error(37);
            m_openDoc.clear();
            m_docTotal = 0;
            m_paid = 0;
            return ok;
        }
        if (check == QLatin1String("BEGIN") || check == QLatin1String("TOTAL") || check == QLatin1String("END"))
            return m_openDoc.isEmpty() ? error(33) : ok;
        if (check == QLatin1String("PAY")) {
            if (m_openDoc.isEmpty())
                return error(33);
            // Each PAY replaces the earlier payment instead of adding to it. With a total of
            // 15000, PA 10000 and PB 4000 give 14000 and error 121; the document stays open, so
            // payment can be sent again.
            m_paid = node.attr(QStringLiteral("PA")).toLongLong() + node.attr(QStringLiteral("PB")).toLongLong();
            if (m_paid < m_docTotal)
                return error(121);
            return ok;
        }
        if (check == QLatin1String("CLOSE")) {
            if (m_openDoc == QLatin1String("CHECK"))
                return receiptResult();
            if (m_openDoc == QLatin1String("TXT")) {
                m_openDoc.clear();
                return ok;
            }
            // Error 37 means nothing is open. An open correction gets 138, since it is finished by
            // PRINT and not by CLOSE.
            return error(m_openDoc.isEmpty() ? 37 : 138);
        }
        return error(99);
    }
    if (name == QLatin1String("PRINT")) {
        // A correction is registered when it is printed.
        if (m_openDoc == QLatin1String("CORR"))
            return receiptResult();
        return ok;
    }
    if (name == QLatin1String("ADD")) {
        if (m_openDoc.isEmpty())
            return error(33);
        if (node.attrs.contains(QStringLiteral("ITEM"))) {
            bool qtyOk = false;
            const double qty = node.attr(QStringLiteral("ITEM")).toDouble(&qtyOk);
            if (!qtyOk || qty <= 0)
                return error(114);
            // Each line is rounded to whole kopecks before it is added: quantity 1.5 at price 9999
            // is 14998.5 and adds 14999. Rounding only the final sum could give a different total.
            m_docTotal += qint64(std::llround(qty * node.attr(QStringLiteral("PRICE")).toLongLong()));
            return ok;
        }
        if (node.attrs.contains(QStringLiteral("CASH"))) {
            const QString cash = node.attr(QStringLiteral("CASH"));
            // Cash is a running sum apart from the document total; STATE reports it on the control
            // channel.
            m_cash += cash.toLongLong();
            return ok;
        }
        return ok;
    }
    if (name == QLatin1String("MAKE"))
        return QStringLiteral("<OK FD='%1'/>").arg(++m_fd);
    if (name == QLatin1String("DEVICE"))
        return ok;
    return error(99);
}

void MitsuEmulator::onTcpConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onTcpData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Buffers are keyed by socket pointer. The entry must go with the socket, or a later
            // socket at the same address would inherit old bytes.
            m_tcpBuffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void MitsuEmulator::onTcpData(QTcpSocket *socket)
{
    QByteArray &buffer = m_tcpBuffers[socket];
    buffer += socket->readAll();
    // A trailing part mark announces more data, so the command waits even if the elements received
    // so far are all closed.
    if (buffer.endsWith(PART))
        return;
    QByteArray joined = buffer;
    joined.replace(QByteArray(1, PART), QByteArray());
    if (!complete(joined))
        return;
    // Cleared before answering because sending closes the connection, and that can remove this map
    // entry through the disconnected handler. The reference must not be used afterwards.
    buffer.clear();
    sendTcp(socket, handle(joined));
}

void MitsuEmulator::sendTcp(QTcpSocket *socket, const Reply &reply)
{
    // Delayed writes may run after the client has gone and the socket was deleted. The guarded
    // pointer turns them into no-ops.
    QPointer<QTcpSocket> guard(socket);
    auto write = [guard](const QByteArray &bytes, bool close) {
        if (!guard)
            return;
        guard->write(bytes);
        guard->flush();
        if (close)
            guard->disconnectFromHost();
    };
    // A plain answer closes the connection, so each connection carries one command. BadCheck is
    // sent unchanged here because TCP answers have no check byte to spoil.
    if (!reply.hasFault || reply.kind == Fault::Error || reply.kind == Fault::BadCheck || reply.kind == Fault::Pad) {
        write(reply.body, true);
        return;
    }
    switch (reply.kind) {
    case Fault::Delay:
        QTimer::singleShot(reply.value, this, [write, reply] { write(reply.body, true); });
        break;
    // Nothing is sent and the connection stays open, so the client runs into its own timeout.
    // Drop, by contrast, closes at once without a byte.
    case Fault::Silence:
        break;
    case Fault::Split: {
        // "<OK/>" is sent as "<O" and, 150 ms later, "K/>". Only the second write closes the
        // connection.
        const int half = reply.body.size() / 2;
        write(reply.body.left(half), false);
        QTimer::singleShot(150, this, [write, reply, half] { write(reply.body.mid(half), true); });
        break;
    }
    case Fault::Stray:
        write(QByteArray("\x01\x05") + reply.body, true);
        break;
    case Fault::Drop:
        write(QByteArray(), true);
        break;
    case Fault::Cut:
        write(reply.body.left(reply.body.size() / 2), true);
        break;
    default:
        break;
    }
}

// Wraps a body as STX, length with the low byte first, body, ETX and a check byte, five bytes more
// than the body. "<OK/>" becomes 02 05 00 3C 4F 4B 2F 3E 03 2D. Two length bytes can describe at
// most 65535 bytes.
QByteArray MitsuEmulator::frame(const QByteArray &body)
{
    QByteArray out;
    out.append(STX);
    out.append(char(body.size() & 0xFF));
    out.append(char((body.size() >> 8) & 0xFF));
    out.append(body);
    out.append(ETX);
    char check = 0;
    // The check is the XOR of everything from STX through ETX, so it is computed before being
    // appended. onSerialData() verifies the same range.
    for (char c : out)
        check ^= c;
    out.append(check);
    return out;
}

void MitsuEmulator::onSerialData()
{
    m_serialBuffer += m_serial->readAll();
    // One read may bring several frames or part of one. The loop handles each whole frame and
    // leaves an unfinished one in the buffer for the next signal.
    while (true) {
        const int stx = m_serialBuffer.indexOf(STX);
        if (stx < 0) {
            m_serialBuffer.clear();
            return;
        }
        // Bytes before STX are noise between frames and are dropped.
        m_serialBuffer.remove(0, stx);
        if (m_serialBuffer.size() < 3)
            return;
        // Going through quint8 matters where char is signed: a length byte of 0x80 or more would
        // otherwise turn negative and ruin the sum. Bytes 2C 01 give 44 + 256 = 300.
        const int length = quint8(m_serialBuffer.at(1)) | (quint8(m_serialBuffer.at(2)) << 8);
        if (m_serialBuffer.size() < length + 5)
            return;
        const QByteArray whole = m_serialBuffer.left(length + 5);
        m_serialBuffer.remove(0, length + 5);
        char check = 0;
        for (int i = 0; i < length + 4; ++i)
            check ^= whole.at(i);
        if (whole.at(length + 3) != ETX || whole.at(length + 4) != check) {
            // A damaged frame gets no answer, only a log entry that tests can look for. Its bytes
            // are already removed, so scanning goes on behind it.
            m_log.append(QStringLiteral("{\"raw\":\"\",\"badFrame\":true}"));
            continue;
        }
        sendSerial(handle(whole.mid(3, length)));
    }
}

// Frames the answer and applies the fault to the framed bytes, so Split and Cut may divide the
// header as well as the body. Unlike TCP, the line stays open after an answer.
void MitsuEmulator::sendSerial(const Reply &reply)
{
    QByteArray bytes = frame(reply.body);
    if (!reply.hasFault || reply.kind == Fault::Error || reply.kind == Fault::Pad) {
        m_serial->write(bytes);
        return;
    }
    QPointer<QSerialPort> port(m_serial);
    switch (reply.kind) {
    case Fault::Delay:
        QTimer::singleShot(reply.value, this, [port, bytes] {
            if (port)
                port->write(bytes);
        });
        break;
    case Fault::Split: {
        const int half = bytes.size() / 2;
        m_serial->write(bytes.left(half));
        m_serial->flush();
        QTimer::singleShot(150, this, [port, bytes, half] {
            if (port)
                port->write(bytes.mid(half));
        });
        break;
    }
    case Fault::BadCheck:
        // XOR with a nonzero mask always changes the byte, so the check is sure to be wrong: 2D
        // becomes 77.
        bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) ^ 0x5A);
        m_serial->write(bytes);
        break;
    case Fault::Stray:
        // The junk contains no STX, so a receiver that skips to the next STX still finds the
        // intact frame behind it.
        m_serial->write(QByteArray("\x11\x05\x03junk") + bytes);
        break;
    case Fault::Cut:
        m_serial->write(bytes.left(bytes.size() / 2));
        break;
    // A serial line has no connection to close, so Drop behaves like Silence here.
    case Fault::Silence:
    case Fault::Drop:
    default:
        break;
    }
}

void MitsuEmulator::onControlConnection()
{
    while (QTcpSocket *socket = m_controlServer->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Several lines may arrive in one read, and an unfinished line stays in the socket
            // until its end comes. Each line gets exactly one line back, in order.
            while (socket->canReadLine()) {
                const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                socket->write(control(line).toUtf8() + '\n');
                socket->flush();
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// LOG | CLEARLOG | STATE | CLEARFAULTS | FAULT <kind> <n|~text> [value] | SET <doc|shift> <value>
QString MitsuEmulator::control(const QString &line)
{
    // Words are split at spaces, so the text after '~' in FAULT cannot contain one.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0).toUpper();
    if (verb == QLatin1String("LOG"))
        return QLatin1Char('[') + m_log.join(QLatin1Char(',')) + QLatin1Char(']');
    if (verb == QLatin1String("CLEARLOG")) {
        m_log.clear();
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("STATE")) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("doc"), m_openDoc},
                                                           {QStringLiteral("shift"), m_shiftState},
                                                           {QStringLiteral("shiftNumber"), m_shiftNumber},
                                                           {QStringLiteral("fd"), m_fd},
                                                           {QStringLiteral("cash"), double(m_cash)},
                                                           {QStringLiteral("timeZone"), m_timeZone},
                                                           {QStringLiteral("clockOffset"), double(m_clockOffsetSecs)}})
                                     .toJson(QJsonDocument::Compact));
    }
    if (verb == QLatin1String("CLEARFAULTS")) {
        m_faults.clear();
        return QStringLiteral("OK");
    }
    // Writes the state directly, without the checks in execute(), so a test can start from any
    // situation. The word none clears the document; clock takes an offset in seconds from the
    // host's time.
    if (verb == QLatin1String("SET") && words.size() >= 3) {
        if (words.at(1) == QLatin1String("doc"))
            m_openDoc = words.at(2) == QLatin1String("none") ? QString() : words.at(2);
        else if (words.at(1) == QLatin1String("shift"))
            m_shiftState = words.at(2).toInt();
        else if (words.at(1) == QLatin1String("clock"))
            m_clockOffsetSecs = words.at(2).toLongLong();
        else
            return QStringLiteral("ERR");
        return QStringLiteral("OK");
    }
    if (verb == QLatin1String("FAULT") && words.size() >= 3) {
        static const QHash<QString, Fault::Kind> kinds{
            {QStringLiteral("error"), Fault::Error},   {QStringLiteral("delay"), Fault::Delay},
            {QStringLiteral("silence"), Fault::Silence}, {QStringLiteral("split"), Fault::Split},
            {QStringLiteral("badcheck"), Fault::BadCheck}, {QStringLiteral("stray"), Fault::Stray},
            {QStringLiteral("drop"), Fault::Drop},     {QStringLiteral("cut"), Fault::Cut},
            {QStringLiteral("pad"), Fault::Pad}};
        if (!kinds.contains(words.at(1).toLower()))
            return QStringLiteral("ERR");
        Fault fault;
        fault.kind = kinds.value(words.at(1).toLower());
        // "FAULT delay 2 500" delays the answer to the second command from now by 500 ms. "FAULT
        // error ~PAY 121" answers the next command containing PAY, in either case, with error 121.
        if (words.at(2).startsWith(QLatin1Char('~')))
            fault.match = words.at(2).mid(1);
        else
            fault.nth = words.at(2).toInt();
        // The meaning depends on the kind: an error code, a delay in milliseconds or a padded size
        // in bytes. It is 0 when left out, and the other kinds ignore it.
        fault.value = words.value(3).toInt();
        m_faults.append(fault);
        return QStringLiteral("OK");
    }
    return QStringLiteral("ERR");
}
