#pragma once

#include "pages/ipage.h"

#include <QJsonArray>
#include <QString>

class AppEnv;

// The controller behind the sign-in, loading and lock pages and the support views: the cloud
// sync's progress text, the unsent journal count, names, contacts and logo from the
// configuration, the machine's addresses and the version strings. Most values are read from
// the environment when QML reads them; the change signals tell QML when to read again.
// Lives on the main thread; signals from pool threads reach it queued.
class AuthPage : public IPage
{
    Q_OBJECT
    Q_PROPERTY(QString loadingStatus READ loadingStatus NOTIFY loadingStatusChanged)
    Q_PROPERTY(int countUnsyncEntity READ countUnsyncEntity NOTIFY countUnsyncEntityChanged)
    Q_PROPERTY(int lvlPushLog READ lvlPushLog NOTIFY infoChanged)
    Q_PROPERTY(bool useHttps READ useHttps NOTIFY infoChanged)
    Q_PROPERTY(bool ignoreSslErrors READ ignoreSslErrors NOTIFY infoChanged)
    Q_PROPERTY(QString logo READ logo NOTIFY infoChanged)
    Q_PROPERTY(QString pointName READ pointName NOTIFY infoChanged)
    Q_PROPERTY(QString terminalName READ terminalName NOTIFY infoChanged)
    Q_PROPERTY(QString domain READ domain NOTIFY infoChanged)
    Q_PROPERTY(QString partner READ partner NOTIFY infoChanged)
    Q_PROPERTY(QString email READ email NOTIFY infoChanged)
    Q_PROPERTY(QString supportPhone READ supportPhone NOTIFY infoChanged)
    Q_PROPERTY(QJsonArray networkInfo READ networkInfo NOTIFY networkInfoChanged)
    Q_PROPERTY(QString shortVersionString READ shortVersionString NOTIFY shortVersionStringChanged)
    Q_PROPERTY(QString longVersionString READ longVersionString NOTIFY longVersionStringChanged)
public:
    // `syncDBService` is the cloud sync service; its tableSyncing(QString) drives the progress
    // text. `localSyncDBService` is kept for the support views. Neither is owned. The parent
    // is not taken: the core holds the controller by value.
    AuthPage(const AppEnv *env, QObject *syncDBService, QObject *localSyncDBService, QObject *parent = nullptr);

    // The text of the table the sync writes now (the last one after it ends), in the language
    // in force when read; empty before the first table and for a table without a text.
    QString loadingStatus() const;
    int countUnsyncEntity() const;
    int lvlPushLog() const;
    bool useHttps() const;
    bool ignoreSslErrors() const;
    QString logo() const;
    QString pointName() const;
    QString terminalName() const;
    QString domain() const;
    QString partner() const;
    QString email() const;
    QString supportPhone() const;
    QJsonArray networkInfo() const { return m_networkInfo; }
    QString shortVersionString() const { return m_shortVersionString; }
    QString longVersionString() const { return m_longVersionString; }

    // The point whose data the terminal holds when the typed domain names another one: a
    // sign-in there goes on only with the removal of those data. Empty when nothing stands in
    // the way (also when the data cannot be read: the sign-in then says why).
    Q_INVOKABLE QString heldPointOtherThan(const QString &typed) const;
    // The point a typed sign-in text names: its domain alone, as the sign-in takes it.
    Q_INVOKABLE QString pointOf(const QString &typed) const;
    // Whether the journal holds an unsent row, asked of the rows (one index entry read on this
    // thread's connection): what decides whether the held point is asked to take them before a
    // removal's question. The shown count is what the file kept; true when the rows cannot be
    // read (the upload then finds out for itself).
    Q_INVOKABLE bool hasUnsentJournal() const;

public Q_SLOTS:
    void enabled() override {}
    void disabled() override {}
    // The language changed: the progress text is read again.
    void retranslate();

Q_SIGNALS:
    void loadingStatusChanged();
    void networkInfoChanged();
    void shortVersionStringChanged();
    void longVersionStringChanged();
    void countUnsyncEntityChanged();
    void mqttIsConnectedChanged();
    void mqttIsEnabledChanged();
    void infoChanged();

private Q_SLOTS:
    void onTableSyncing(const QString &table);

private:
    const AppEnv *const env;
    QString m_loadingTable;
    QJsonArray m_networkInfo;
    QString m_shortVersionString;
    QString m_longVersionString;
    QObject *const syncDBService;
    QObject *const localSyncDBService;
};
