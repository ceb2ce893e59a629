#pragma once

#include "printing/abstractprintabledocument.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QSqlQuery;

namespace Printing {

// One configured printer: its record (a row of table printer, its settings object in "data"),
// the kinds of document it takes, and the contract of every printer kind.
//
// Threads: a printer is created, asked and handed documents on the thread of the print
// factory (the main thread) and emits its signals there. Work on devices runs on the printing
// pool (PrintingPool) on copies of what it needs, so a printer may be retired while it prints.
//
// Lifetime: a printer leaves service through retire(), never by a plain delete while it may
// still owe a report.
class IPrinterDevice : public QObject
{
    Q_OBJECT
public:
    enum Action : int {
        CashDrawer = 0x01, // "cashdrawer"
    };
    enum Status : int {
        Unused = 0,   // nothing printed yet
        Idle = 1,     // the queue ran dry
        Printing = 2, // a document is being printed; new ones wait
    };

    static const QString staticTableName;

    explicit IPrinterDevice(QObject *parent = nullptr);
    // "type" and "name" from the settings; the document kinds from its for_* keys (each read
    // as a JSON boolean) and, with "for_department", the departments of "dapartment_ids".
    IPrinterDevice(const QJsonObject &settings, QObject *parent = nullptr);
    ~IPrinterDevice() override;

    // --- Record (table printer) ---
    QString tableName() const { return staticTableName; }
    bool isValid() const { return !uuid.isEmpty(); }
    static QStringList columns();
    // "(…)": the eight values as SQL literals; quoted texts double their single quotes.
    QString toRow() const;
    // Replaces the record, settings object included; the document kinds stay as built.
    void fromRow(const QSqlQuery &query);
    // "data" is written as JSON text; read as an object or as such a text.
    QJsonObject toJson() const;
    void fromJson(const QJsonObject &json);
    static QString rowValue(qint64 value);
    static QString rowValue(const QString &value);
    static QJsonValue jsonValue(qint64 value);
    static QJsonValue jsonValue(const QString &value);

    // --- Document kinds ---
    // Every bit of the document's type is held and, for a department ticket, the document's
    // department is one of the printer's.
    bool canHandleDocument(const QSharedPointer<AbstractPrintableDocument> &doc) const;
    bool docTypeBitCheck(DocType type) const;
    void setDocType(const DocType &type);
    void addDocType(const DocTypes &types);
    DocTypes docTypes() const { return m_docTypes; }
    QSet<int> departments() const { return m_departments; }

    // --- Actions ---
    // 1 (CashDrawer) for "cashdrawer" exactly, else 0.
    static int actionFromString(const QString &name);
    // {"cashdrawer": bool}
    QJsonObject jsonActions() const;

    virtual int actions() const = 0;
    // Every terminal of the point may use the printer.
    virtual bool isShared() const;
    virtual QJsonArray info() const;
    // Accepts one document and ends in exactly one printingFinished(doc, ok), possibly
    // during the call. ok means the output was handed over whole.
    virtual void print(QSharedPointer<AbstractPrintableDocument> doc) = 0;
    // Opens the drawer from the calling thread and waits for the outcome.
    virtual bool openCashdrawer() = 0;
    // The same without blocking the caller: finishes with whether the drawer was opened.
    // Call on the printer's thread.
    virtual QFuture<bool> openCashdrawerAsync();
    int getStatus() const { return m_status; }

    // Takes the printer out of service: documents still waiting end false, a running one
    // reports as it ends, and then the printer deletes itself (deleteLater).
    virtual void retire();
    bool isRetired() const { return m_retired; }
    // The program's end, with no event loop to follow (printer's thread), in two steps the
    // list takes for all its printers in turn. stopSending() reports false at once every
    // document that has not begun to go out to the device, and none of them goes out later;
    // finishSending() waits for the one going out and reports it as it ends. Later documents
    // end false. By default neither does anything: the list fails what is left unanswered.
    virtual void stopSending() {}
    virtual void finishSending() {}

    // --- Record members ---
    int terminal_user_id = 0; // 0: shared by every terminal of the point
    QString type;             // "pos", "system", "zpl" or "kkt"
    QString name;
    QJsonObject data;         // the settings without "uuid", "name" and "type"
    qint64 created_at = 0;    // Unix seconds; 0 unset
    qint64 updated_at = 0;
    qint64 deleted_at = 0;
    QString uuid;

Q_SIGNALS:
    void changed(bool needSave);
    void error(QString errorMessage);
    void printingFinished(QSharedPointer<Printing::AbstractPrintableDocument> doc, bool ok);

protected:
    void setStatus(int status) { m_status = status; }
    void markRetired() { m_retired = true; }

private:
    DocTypes m_docTypes;
    QSet<int> m_departments;
    int m_status = Unused;
    bool m_retired = false;
};

} // namespace Printing
