#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class MqttClient;

// One topic filter subscribed through an MqttClient. Owned by the client; the same object
// serves every later subscription to the same filter, also across reconnections.
class MqttSubscription : public QObject
{
    Q_OBJECT
public:
    enum SubscriptionState { Unsubscribed, SubscriptionPending, Subscribed, Error };
    Q_ENUM(SubscriptionState)

    QString topic() const { return m_topic; }
    int qos() const { return m_qos; }
    SubscriptionState state() const { return m_state; }

Q_SIGNALS:
    void stateChanged(MqttSubscription::SubscriptionState state);
    // A publication whose topic matches the filter.
    void messageReceived(const QString &topic, const QByteArray &payload);

private:
    friend class MqttClient;
    MqttSubscription(const QString &topic, MqttClient *client);
    void setState(SubscriptionState state);

    QString m_topic;
    int m_qos = 0;
    SubscriptionState m_state = Unsubscribed;
};

// A small MQTT 3.1.1 client over libmosquitto for the main thread.
//
// Each connection runs its network loop on a thread of its own; everything it learns (the
// broker's answer, subscriptions, messages, the end of the connection) reaches this object as
// a queued call, so every signal is emitted on the owner's thread. A connection uses a fresh
// random client id and a clean session: nothing is kept on the broker, and the client never
// reconnects by itself. The password is never logged.
class MqttClient : public QObject
{
    Q_OBJECT
public:
    enum ClientState { Disconnected, Connecting, Connected };
    Q_ENUM(ClientState)

    // The broker's refusal codes (CONNACK) and the failures of the connection itself.
    enum ClientError {
        NoError = 0,
        InvalidProtocolVersion = 1,
        IdRejected = 2,
        ServerUnavailable = 3,
        BadUsernameOrPassword = 4,
        NotAuthorized = 5,
        TransportInvalid = 256,
        ProtocolViolation,
        UnknownError,
    };
    Q_ENUM(ClientError)

    // Payloads above this size are dropped, with a logged reason, before they are delivered.
    static constexpr qsizetype kMaxPayloadSize = 16 * 1024 * 1024;

    explicit MqttClient(QObject *parent = nullptr);
    ~MqttClient() override;

    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Settings taken by the next connectToHost().
    void setHostname(const QString &hostname) { m_hostname = hostname; }
    QString hostname() const { return m_hostname; }
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }
    void setUsername(const QString &username) { m_username = username; }
    QString username() const { return m_username; }
    void setPassword(const QString &password) { m_password = password; }
    QString password() const { return m_password; }
    // Seconds between keep-alive pings; libmosquitto needs at least 5.
    void setKeepAlive(int seconds) { m_keepAlive = seconds; }
    int keepAlive() const { return m_keepAlive; }
    void setMaximumPayloadSize(qsizetype bytes) { m_maxPayload = bytes; }
    qsizetype maximumPayloadSize() const { return m_maxPayload; }

    ClientState state() const { return m_state; }
    ClientError error() const { return m_error; }
    // The id of the current or last connection; empty before the first.
    QString clientId() const { return m_clientId; }

    // Starts a connection with the settings held now; does nothing unless disconnected.
    void connectToHost();
    // Ends the connection (or the attempt) at once: the state is Disconnected on return and
    // nothing of that connection is delivered afterwards. Does nothing when disconnected.
    void disconnectFromHost();

    // Subscribes to a filter while connected; null when not connected or the filter is not
    // valid. A filter already subscribed on this connection is not sent again.
    MqttSubscription *subscribe(const QString &filter, int qos = 0);
    // Queues a publication while connected. Returns its message id, or -1 when not connected
    // or the topic is not a valid topic name.
    int publish(const QString &topic, const QByteArray &payload = QByteArray(), int qos = 0, bool retain = false);

Q_SIGNALS:
    void stateChanged(MqttClient::ClientState state);
    void errorChanged(MqttClient::ClientError error);
    void connected();
    void disconnected();
    // The broker acknowledged a publication of quality 1 or 2 (or a quality 0 one left).
    void messageSent(int id);

private:
    struct Session;
    struct Guard;
    struct Worker;

    void setState(ClientState state);
    void setError(ClientError error);
    void endSession();
    void reapWorker(quint64 generation);

    // Queued from the network threads; each ignores what an older connection sends.
    void onConnack(quint64 generation, int code);
    void onSubscribed(quint64 generation, int mid, int grantedQos);
    void onMessage(quint64 generation, const QString &topic, const QByteArray &payload);
    void onPublished(quint64 generation, int mid);
    void onEnded(quint64 generation, ClientError error);

    QString m_hostname;
    quint16 m_port = 1883;
    QString m_username;
    QString m_password;
    int m_keepAlive = 60;
    qsizetype m_maxPayload = kMaxPayloadSize;

    ClientState m_state = Disconnected;
    ClientError m_error = NoError;
    QString m_clientId;

    std::shared_ptr<Guard> m_guard;
    std::shared_ptr<Session> m_session; // the current connection; null when disconnected
    quint64 m_generation = 0;
    std::vector<std::unique_ptr<Worker>> m_workers; // network threads not yet joined

    QHash<QString, MqttSubscription *> m_subscriptions;
    QHash<int, MqttSubscription *> m_pendingSubscribes; // by message id, this connection only
};
