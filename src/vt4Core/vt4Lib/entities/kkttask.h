/*
 * Declares a fiscal register task that keeps the request, the reply and the outcome in one record,
 * exposed as Qt properties for the reflective mapping.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One task sent to a fiscal register. Declares its key uuid itself.
class KktTask : public SyncEntityV2
{
    Q_GADGET
    Q_PROPERTY(QString uuid MEMBER uuid FINAL)
    Q_PROPERTY(QString kkt_uuid MEMBER kkt_uuid FINAL)
    Q_PROPERTY(QString kkt_name MEMBER kkt_name FINAL)
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(QString body MEMBER body FINAL)
    Q_PROPERTY(QString answer MEMBER answer FINAL)
    Q_PROPERTY(int error_code MEMBER error_code FINAL)
    Q_PROPERTY(QString error_message MEMBER error_message FINAL)
    Q_PROPERTY(bool is_completed MEMBER is_completed STORED false FINAL)
    Q_PROPERTY(qint64 completed_at MEMBER completed_at FINAL)
    Q_PROPERTY(int created_by MEMBER created_by FINAL)
    VT_REFLECTIVE_ENTITY(KktTask)

public:
    static inline const QString staticTableName = QStringLiteral("kkt_task");

    QString uuid;
    QString kkt_uuid;
    QString kkt_name;
    QString name;
    QString body;
    // The reply sits beside the request in body, so filling it in does not overwrite what was
    // sent.
    QString answer;
    int error_code = 0;
    QString error_message;
    // Nothing in the class ties this flag to completed_at or error_code; code that finishes a task
    // has to set each of them.
    bool is_completed = false;
    qint64 completed_at = 0;
    int created_by = 0;
};
