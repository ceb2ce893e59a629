/*
 * Runs each MQTT connection on a thread of its own over libmosquitto and hands what happens there
 * to the owner's thread. connectToHost() builds a Session and a Worker whose thread executes
 * Session::run(); the library's callbacks become calls posted through the Guard, which land in the
 * client's on...() methods. Such a call carries the generation of its connection and changes the
 * client's state only while that number is current and m_session is set. A connection ends in
 * endSession(), reached from disconnectFromHost() or from onEnded(), which also joins the thread.
 */
#include "mqttclient.h"

#include "shared/logger.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QUuid>

#include <mosquitto.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace {

// Largest payload MQTT can carry in one packet.
constexpr qsizetype kProtocolMaxPayload = 268435455;
// How long one turn of the network loop may wait for the socket; the loop also wakes up
// whenever a packet is queued from the owner's thread.
constexpr int kLoopTimeoutMs = 1000;
// Turns of the loop allowed for the goodbye once a stop was asked for.
constexpr int kTurnsAfterStop = 5;

// mosquitto_lib_init() must come before other library calls and is not thread-safe, so it runs
// once however many clients are built.
void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Three characters of prefix plus the first 20 of a fresh UUID's 32 hex digits; Id128 leaves out
// the braces and hyphens.
QString randomClientId()
{
    // 23 characters: the longest id every 3.1.1 broker must accept.
    return QStringLiteral("vt-") + QUuid::createUuid().toString(QUuid::Id128).left(20);
}

// MOSQ_ERR_ERRNO only says that a system call failed, so the reason comes from errno. That value
// belongs to the calling thread: use this on the thread where the library call failed.
QString errorText(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// Meant for refusals only: 0, the code for an accepted connection, would come out as UnknownError,
// like a code above 5.
MqttClient::ClientError connackError(int code)
{
    switch (code) {
    case 1: return MqttClient::InvalidProtocolVersion;
    case 2: return MqttClient::IdRejected;
    case 3: return MqttClient::ServerUnavailable;
    case 4: return MqttClient::BadUsernameOrPassword;
    case 5: return MqttClient::NotAuthorized;
    default: return MqttClient::UnknownError;
    }
}

} // namespace

// The owner as seen from the network threads: cleared when the client goes away, so a thread
// that outlives it (one still inside a blocking connect) posts nothing.
struct MqttClient::Guard {
    // Held by post() while it queues and by the client's destructor while it clears owner, so the
    // client cannot go away between the null check and invokeMethod().
    QMutex mutex;
    MqttClient *owner = nullptr;

    void post(std::function<void(MqttClient *)> call)
    {
        QMutexLocker locker(&mutex);
        if (!owner)
            return;
        MqttClient *client = owner;
        // Queued, so the call runs from the owner's event loop; Qt discards calls still pending
        // for an object that is destroyed.
        QMetaObject::invokeMethod(client, [client, call = std::move(call)] { call(client); }, Qt::QueuedConnection);
    }
};

// One connection: its libmosquitto handle, shared by the owner and the network thread; the
// last of them to let go destroys the handle.
struct MqttClient::Session {
    mosquitto *mosq = nullptr;
    std::shared_ptr<Guard> guard;
    quint64 generation = 0;
    QByteArray host;
    int port = 0;
    int keepAlive = 60;
    qsizetype maxPayload = kMaxPayloadSize;

    QMutex mutex;
    bool connecting = true; // inside mosquitto_connect; guarded by mutex
    bool stop = false;      // guarded by mutex
    // Stays -1 until the broker answers; run() reads it after the loop to tell a refusal from a
    // lost connection.
    std::atomic<int> connack{-1};

    ~Session()
    {
        if (mosq)
            mosquitto_destroy(mosq);
    }

    bool isConnecting()
    {
        QMutexLocker locker(&mutex);
        return connecting;
    }

    // Called on the owner's thread. A handle that is looping is told to say goodbye at once
    // (libmosquitto wakes its loop for that); one still connecting does it itself afterwards.
    void requestStop()
    {
        // One lock covers both flags, so a stop cannot be missed: either this call sees the
        // connect finished and disconnects, or run() sees stop when the connect returns.
        QMutexLocker locker(&mutex);
        if (stop)
            return;
        stop = true;
        if (!connecting)
            mosquitto_disconnect(mosq);
    }

    void run();

    static void onConnect(mosquitto *, void *obj, int rc);
    static void onSubscribe(mosquitto *, void *obj, int mid, int count, const int *granted);
    static void onMessage(mosquitto *, void *obj, const mosquitto_message *message);
    static void onPublish(mosquitto *, void *obj, int mid);
};

struct MqttClient::Worker {
    quint64 generation = 0;
    std::shared_ptr<Session> session;
    std::thread thread;
};

void MqttClient::Session::onConnect(mosquitto *, void *obj, int rc)
{
    auto *s = static_cast<Session *>(obj);
    s->connack = rc;
    const quint64 g = s->generation;
    s->guard->post([g, rc](MqttClient *c) { c->onConnack(g, rc); });
}

void MqttClient::Session::onSubscribe(mosquitto *, void *obj, int mid, int count, const int *granted)
{
    auto *s = static_cast<Session *>(obj);
    // An empty answer counts as 0x80, MQTT's failure code, which onSubscribed() treats as a
    // refusal.
    const int qos = count > 0 ? granted[0] : 0x80;
    const quint64 g = s->generation;
    s->guard->post([g, mid, qos](MqttClient *c) { c->onSubscribed(g, mid, qos); });
}

void MqttClient::Session::onMessage(mosquitto *, void *obj, const mosquitto_message *message)
{
    auto *s = static_cast<Session *>(obj);
    const quint64 g = s->generation;
    const QString topic = QString::fromUtf8(message->topic);
    const qsizetype size = message->payloadlen;
    if (size > s->maxPayload) {
        // Not copied: the owner only learns that it was dropped.
        const qsizetype limit = s->maxPayload;
        s->guard->post([topic, size, limit](MqttClient *) {
            LOG_WARNING(QStringLiteral("[MQTT] op=message status=dropped reason=too_large size=%1 limit=%2 topic=%3")
                            .arg(size)
                            .arg(limit)
                            .arg(topic));
        });
        return;
    }
    // A deep copy, because libmosquitto frees the message after the callback returns and the owner
    // reads it later.
    QByteArray payload(static_cast<const char *>(message->payload), size);
    s->guard->post([g, topic, payload = std::move(payload)](MqttClient *c) { c->onMessage(g, topic, payload); });
}

void MqttClient::Session::onPublish(mosquitto *, void *obj, int mid)
{
    auto *s = static_cast<Session *>(obj);
    const quint64 g = s->generation;
    s->guard->post([g, mid](MqttClient *c) { c->onPublished(g, mid); });
}

// The network thread of one connection: connect, loop until the connection ends, report why.
void MqttClient::Session::run()
{
    // May block for long, so the mutex is not held: requestStop() and isConnecting() must still
    // answer the owner at once.
    int rc = mosquitto_connect(mosq, host.constData(), port, keepAlive);
    bool stopped = false;
    {
        QMutexLocker locker(&mutex);
        connecting = false;
        stopped = stop;
    }

    ClientError error = NoError;
    if (rc != MOSQ_ERR_SUCCESS) {
        if (!stopped) {
            const QString reason = errorText(rc);
            guard->post([reason, host = host, port = port](MqttClient *) {
                LOG_DEBUG(QStringLiteral("[MQTT] op=connect status=failed host=%1 port=%2 reason=%3")
                              .arg(QString::fromUtf8(host))
                              .arg(port)
                              .arg(reason));
            });
            error = TransportInvalid;
        }
    } else {
        if (stopped)
            mosquitto_disconnect(mosq);
        int turnsAfterStop = 0;
        // The loop normally ends by itself after a disconnect. The count covers a goodbye that
        // does not get through: five more successful turns are allowed after the stop and the
        // sixth breaks, so with waits of up to 1000 ms that is about six seconds.
        while ((rc = mosquitto_loop(mosq, kLoopTimeoutMs, 1)) == MOSQ_ERR_SUCCESS) {
            QMutexLocker locker(&mutex);
            if (stop && ++turnsAfterStop > kTurnsAfterStop)
                break;
        }
        QMutexLocker locker(&mutex);
        // The order of these tests matters. A requested stop is no error, whatever the loop
        // returned, and a refusal by the broker goes before the loop's code, since the closed
        // connection that follows it would otherwise be reported as TransportInvalid.
        if (stop) {
            error = NoError;
        } else if (const int code = connack.load(); code > 0) {
            error = connackError(code);
        } else if (rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_MALFORMED_PACKET) {
            error = ProtocolViolation;
        } else {
            error = TransportInvalid;
        }
    }
    const quint64 g = generation;
    // Posted after a failed connect too, because onEnded() is what joins this thread and erases
    // its Worker.
    guard->post([g, error](MqttClient *c) { c->onEnded(g, error); });
}

MqttSubscription::MqttSubscription(const QString &topic, MqttClient *client)
    : QObject(client)
    , m_topic(topic)
{
}

void MqttSubscription::setState(SubscriptionState state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

MqttClient::MqttClient(QObject *parent)
    : QObject(parent)
    , m_guard(std::make_shared<Guard>())
{
    initLibrary();
    // Sessions share the guard, so it outlives the client for as long as a network thread still
    // holds one.
    m_guard->owner = this;
}

MqttClient::~MqttClient()
{
    {
        // Released before the joins below: a thread waiting in post() for this mutex could not
        // end, and join() would hang.
        QMutexLocker locker(&m_guard->mutex);
        m_guard->owner = nullptr;
    }
    if (m_session)
        m_session->requestStop();
    // Looping threads end within a turn of their loop; one still inside a blocking connect is
    // left to finish on its own and releases its handle then.
    for (const std::unique_ptr<Worker> &w : m_workers) {
        // Workers of earlier connections may still be listed if their onEnded() has not run;
        // disconnectFromHost() has already asked those to stop.
        if (w->session->isConnecting())
            w->thread.detach();
        else
            w->thread.join();
    }
}

void MqttClient::connectToHost()
{
    if (m_state != Disconnected)
        return;

    m_clientId = randomClientId();
    auto session = std::make_shared<Session>();
    session->guard = m_guard;
    // A new number for each attempt: calls still queued from connection 4 no longer match once
    // connection 5 begins, and in between the null m_session keeps them out.
    session->generation = ++m_generation;
    session->host = m_hostname.toUtf8();
    session->port = m_port;
    session->keepAlive = m_keepAlive;
    session->maxPayload = m_maxPayload;

    LOG_DEBUG(QStringLiteral("[MQTT] op=connect host=%1 port=%2 user=%3 password=*** id=%4")
                  .arg(m_hostname)
                  .arg(m_port)
                  .arg(m_username, m_clientId));

    // The callbacks get a raw Session pointer. It stays valid because the thread's lambda holds a
    // shared_ptr until run() returns, even after m_session is reset. The true asks for a clean
    // session.
    session->mosq = mosquitto_new(m_clientId.toUtf8().constData(), true, session.get());
    if (!session->mosq) {
        LOG_WARNING(QStringLiteral("[MQTT] op=connect status=failed reason=%1").arg(errorText(MOSQ_ERR_ERRNO)));
        // The state is still Disconnected here, so the failure is reported through the error
        // alone.
        setError(UnknownError);
        return;
    }
    mosquitto_int_option(session->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Tells the library that several threads use the handle; it cannot know, as run() drives
    // mosquitto_loop() itself instead of calling mosquitto_loop_start().
    mosquitto_threaded_set(session->mosq, true);
    const QByteArray user = m_username.toUtf8();
    const QByteArray password = m_password.toUtf8();
    // Without a user name the password is left out as well, since MQTT 3.1.1 does not allow a
    // password alone.
    mosquitto_username_pw_set(session->mosq, m_username.isEmpty() ? nullptr : user.constData(),
                              m_username.isEmpty() ? nullptr : password.constData());
    mosquitto_connect_callback_set(session->mosq, &Session::onConnect);
    mosquitto_subscribe_callback_set(session->mosq, &Session::onSubscribe);
    mosquitto_message_callback_set(session->mosq, &Session::onMessage);
    mosquitto_publish_callback_set(session->mosq, &Session::onPublish);

    auto worker = std::make_unique<Worker>();
    worker->generation = session->generation;
    worker->session = session;
    worker->thread = std::thread([session] { session->run(); });
    m_workers.push_back(std::move(worker));

    // A quick answer from the new thread cannot overtake these two lines: it is queued and handled
    // after control returns to the event loop.
    m_session = std::move(session);
    setState(Connecting);
}

void MqttClient::disconnectFromHost()
{
    if (!m_session)
        return;
    // Does not wait for the thread, whose Worker stays in m_workers until its onEnded() arrives.
    m_session->requestStop();
    endSession();
}

void MqttClient::endSession()
{
    // Comes first, so that a slot reacting to the changes below gets null from subscribe() and -1
    // from publish(), although m_state may still say Connected.
    m_session.reset();
    m_pendingSubscribes.clear();
    for (MqttSubscription *sub : std::as_const(m_subscriptions))
        sub->setState(MqttSubscription::Unsubscribed);
    setState(Disconnected);
}

MqttSubscription *MqttClient::subscribe(const QString &filter, int qos)
{
    if (m_state != Connected || !m_session || qos < 0 || qos > 2)
        return nullptr;
    // libmosquitto lets an empty filter through, and the broker drops the connection for it.
    const QByteArray utf8 = filter.toUtf8();
    if (utf8.isEmpty() || mosquitto_sub_topic_check(utf8.constData()) != MOSQ_ERR_SUCCESS)
        return nullptr;

    // Looked up by the exact filter text. An object left Unsubscribed by a lost connection, or in
    // Error, is sent again; a pending or subscribed one is returned as it is, even if another qos
    // is asked for.
    MqttSubscription *sub = m_subscriptions.value(filter);
    if (!sub) {
        sub = new MqttSubscription(filter, this);
        m_subscriptions.insert(filter, sub);
    } else if (sub->state() == MqttSubscription::Subscribed || sub->state() == MqttSubscription::SubscriptionPending) {
        return sub;
    }

    int mid = 0;
    const int rc = mosquitto_subscribe(m_session->mosq, &mid, utf8.constData(), qos);
    if (rc != MOSQ_ERR_SUCCESS) {
        LOG_DEBUG(QStringLiteral("[MQTT] op=subscribe status=failed topic=%1 reason=%2").arg(filter, errorText(rc)));
        // The object is returned in its Error state, so null is kept for a missing connection or
        // arguments that are not valid.
        sub->setState(MqttSubscription::Error);
        return sub;
    }
    sub->m_qos = qos;
    // The broker's answer is matched by this id. Even if it has already reached the network
    // thread, onSubscribed() runs later from the event loop and finds the entry.
    m_pendingSubscribes.insert(mid, sub);
    sub->setState(MqttSubscription::SubscriptionPending);
    return sub;
}

int MqttClient::publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    // The size limit also keeps the cast to int below within range.
    if (m_state != Connected || !m_session || qos < 0 || qos > 2 || payload.size() > kProtocolMaxPayload)
        return -1;
    const QByteArray utf8 = topic.toUtf8();
    // A topic name, unlike a filter, may not contain the wildcards + and #.
    if (utf8.isEmpty() || mosquitto_pub_topic_check(utf8.constData()) != MOSQ_ERR_SUCCESS)
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish(m_session->mosq, &mid, utf8.constData(), static_cast<int>(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        LOG_DEBUG(QStringLiteral("[MQTT] op=publish status=failed topic=%1 reason=%2").arg(topic, errorText(rc)));
        return -1;
    }
    // The same number comes back through messageSent().
    return mid;
}

void MqttClient::setState(ClientState state)
{
    if (m_state == state)
        return;
    // Stored before the signals go out, so a slot that asks for state() gets the new one.
    m_state = state;
    Q_EMIT stateChanged(state);
    if (state == Connected)
        Q_EMIT connected();
    else if (state == Disconnected)
        Q_EMIT disconnected();
}

void MqttClient::setError(ClientError error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged(error);
}

void MqttClient::reapWorker(quint64 generation)
{
    for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
        if ((*it)->generation == generation) {
            // The thread posted its last word; it is returning.
            (*it)->thread.join();
            m_workers.erase(it);
            return;
        }
    }
}

void MqttClient::onConnack(quint64 generation, int code)
{
    if (generation != m_generation || !m_session)
        return;
    if (code == 0) {
        // The error outlives failed attempts and is cleared only here, which is how a repeated
        // refusal is recognised below.
        setError(NoError);
        setState(Connected);
        return;
    }
    const ClientError error = connackError(code);
    const QString text = QStringLiteral("[MQTT] op=connect status=refused code=%1 reason=%2")
                             .arg(code)
                             .arg(QString::fromUtf8(mosquitto_connack_string(code)));
    // A refusal repeats at every reconnection attempt; only a new reason is worth a warning.
    if (error != m_error)
        LOG_WARNING(text);
    else
        LOG_DEBUG(text);
    // The state stays Connecting until the connection closes. run() then reports this same error
    // to onEnded(), and setError() does not announce it twice.
    setError(error);
}

void MqttClient::onSubscribed(quint64 generation, int mid, int grantedQos)
{
    if (generation != m_generation || !m_session)
        return;
    MqttSubscription *sub = m_pendingSubscribes.take(mid);
    if (!sub)
        return;
    // 0 to 2 is the quality granted, which may be lower than the one asked for; 0x80 (128) is a
    // refusal.
    if (grantedQos < 0 || grantedQos > 2) {
        LOG_WARNING(QStringLiteral("[MQTT] op=subscribe status=refused topic=%1").arg(sub->topic()));
        sub->setState(MqttSubscription::Error);
        return;
    }
    sub->m_qos = grantedQos;
    sub->setState(MqttSubscription::Subscribed);
}

void MqttClient::onMessage(quint64 generation, const QString &topic, const QByteArray &payload)
{
    if (generation != m_generation || !m_session)
        return;
    const QByteArray topicUtf8 = topic.toUtf8();
    // A copy of the pointers, because a slot may call subscribe() and change the hash during the
    // loop.
    const QList<MqttSubscription *> subs = m_subscriptions.values();
    for (MqttSubscription *sub : subs) {
        if (sub->state() != MqttSubscription::Subscribed)
            continue;
        bool matches = false;
        // Every matching filter gets the message: topic "a/b" reaches both "a/+" and "a/#".
        if (mosquitto_topic_matches_sub(sub->topic().toUtf8().constData(), topicUtf8.constData(), &matches)
                == MOSQ_ERR_SUCCESS
            && matches) {
            Q_EMIT sub->messageReceived(topic, payload);
            // A slot may have ended the connection.
            if (generation != m_generation || !m_session)
                return;
        }
    }
}

void MqttClient::onPublished(quint64 generation, int mid)
{
    if (generation != m_generation || !m_session)
        return;
    Q_EMIT messageSent(mid);
}

void MqttClient::onEnded(quint64 generation, ClientError error)
{
    // Done before the check, because the thread of a connection already given up must be joined
    // too: destroying a std::thread that is still joinable terminates the program.
    reapWorker(generation);
    if (generation != m_generation || !m_session)
        return;
    // Set before the state changes, so a slot on disconnected() can already read the reason.
    if (error != NoError)
        setError(error);
    endSession();
}

#include "moc_mqttclient.cpp"
