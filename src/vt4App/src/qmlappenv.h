#pragma once

#include <QObject>
#include <QString>

class AppEnv;

// The few facts of the environment that the screens bind to, copied into properties with
// change signals and refreshed on the main thread whenever the environment's variable changes.
// A write from QML changes only this object (and always announces itself); the next change of
// the variable overwrites it. The domain is the one the sign-in page starts from: the
// environment's, which a reset of the environment (the local data removed) empties.
class QmlAppEnv : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString domain READ domain WRITE setDomain NOTIFY domainChanged)
    Q_PROPERTY(bool isGeneralShiftOpened READ generalShiftOpened WRITE setGeneralShiftOpened NOTIFY
                   isGeneralShiftOpenedChanged)
    Q_PROPERTY(bool isOnline READ online WRITE setOnline NOTIFY isOnlineChanged)
    Q_PROPERTY(qlonglong lastUpdate READ lastUpdate WRITE setLastUpdate NOTIFY lastUpdateChanged)
    Q_PROPERTY(QString userRoleName READ userRoleName WRITE setUserRoleName NOTIFY userRoleNameChanged)
    Q_PROPERTY(QString userFirstname READ userFirstname WRITE setUserFirstname NOTIFY userFirstnameChanged)
    Q_PROPERTY(QString userLastname READ userLastname WRITE setUserLastname NOTIFY userLastnameChanged)
    Q_PROPERTY(bool isFullscreen READ fullscreen WRITE setFullscreen NOTIFY isFullscreenChanged)
    Q_PROPERTY(bool useVirtualKeyboard READ virtualKeyboard WRITE setVirtualKeyboard NOTIFY
                   useVirtualKeyboardChanged)
public:
    explicit QmlAppEnv(AppEnv *env, QObject *parent = nullptr);

    QString domain() const { return m_domain; }
    bool generalShiftOpened() const { return m_isGeneralShiftOpened; }
    bool online() const { return m_isOnline; }
    qlonglong lastUpdate() const { return m_lastUpdate; }
    QString userRoleName() const { return m_userRoleName; }
    QString userFirstname() const { return m_userFirstname; }
    QString userLastname() const { return m_userLastname; }
    bool fullscreen() const { return m_isFullscreen; }
    bool virtualKeyboard() const { return m_useVirtualKeyboard; }

    void setDomain(const QString &value);
    void setGeneralShiftOpened(bool value);
    void setOnline(bool value);
    void setLastUpdate(qlonglong value);
    void setUserRoleName(const QString &value);
    void setUserFirstname(const QString &value);
    void setUserLastname(const QString &value);
    void setFullscreen(bool value);
    void setVirtualKeyboard(bool value);

public Q_SLOTS:
    // Reads the current user's post and names again; announces all three every time.
    void invalidateUser();

Q_SIGNALS:
    void domainChanged();
    void isGeneralShiftOpenedChanged();
    void isOnlineChanged();
    void lastUpdateChanged();
    void userRoleNameChanged();
    void userFirstnameChanged();
    void userLastnameChanged();
    void isFullscreenChanged();
    void useVirtualKeyboardChanged();

private:
    AppEnv *const env;
    QString m_domain;
    bool m_isGeneralShiftOpened = true;
    bool m_isOnline = true;
    qlonglong m_lastUpdate = 0;
    QString m_userRoleName;
    QString m_userFirstname;
    QString m_userLastname;
    bool m_isFullscreen = false;
    bool m_useVirtualKeyboard = false;
};
