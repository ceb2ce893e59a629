/*
 * Carries the values of one status answer, each in an optional, so that a value the register did
 * not report differs from a reported zero, false or empty text.
 */
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QString>

#include <optional>

namespace Kkt {

// What one status answer reported. A field the answer did not carry stays empty and leaves
// the register's cached value as it was (IDevice::applyStatus).
struct DeviceStatus {
    // Record fields.
    std::optional<QString> configurationVersion;
    std::optional<QString> serialNumber;
    std::optional<QString> modelName;
    std::optional<QString> ffdVersion;
    std::optional<QString> fnVersion;
    std::optional<QString> fnNumber;
    std::optional<qint64> fnValidityDate;
    std::optional<QString> organizationName;
    std::optional<QString> organizationInn;
    std::optional<QString> organizationAddress;
    std::optional<QString> registrationNumber;
    std::optional<QString> ofdName;
    std::optional<QJsonArray> taxationTypes;
    std::optional<qint64> lastSuccessConnectionAt;
    std::optional<qint64> notSentFirstDocNumber;
    // A reported 0 is a value and replaces an older count, while an empty optional leaves that
    // count standing.
    std::optional<qint64> notSentCount;
    std::optional<QString> networkError;
    std::optional<QString> ofdError;
    // An error that has gone has to be reported as an empty text. Left unset, the previous message
    // stays.
    std::optional<QString> fnError;

    // Cached device state.
    std::optional<QString> shiftStateName;
    std::optional<int> modelCode;
    std::optional<QString> firmwareVersion;
    std::optional<int> receiptLineLength;
    std::optional<int> receiptLineLengthPix;
    std::optional<QDateTime> deviceDateTime;
    std::optional<QString> fnFfdVersion;
    std::optional<QString> fnModel;
    std::optional<bool> fnContainsKeysUpdaterServerUri;
    std::optional<QString> fnLivePhase;
    std::optional<int> fnNumberOfRegistrations;
    std::optional<int> fnRegistrationsRemaining;
    // Testing one of these flags directly asks whether it was reported, not whether it is true: an
    // optional holding false still converts to true.
    std::optional<bool> fnCriticalError;
    std::optional<bool> fnMemoryOverflow;
    std::optional<bool> fnNeedReplacement;
    std::optional<bool> fnOfdTimeout;
    std::optional<bool> fnResourceExhausted;
};

} // namespace Kkt
