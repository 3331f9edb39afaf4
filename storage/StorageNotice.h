#pragma once

#include "TestStorage.h"

#include <QString>

#include <optional>

// What the operator is told about finished tests that wait for the database: a steady mark
// with their number while any has waited for more than a moment (a store that goes well takes
// milliseconds and shows nothing), and one message when an outage begins, not one per test.
// An outage ends when the last waiting test is stored. A test the outbox could not take is
// not saved anywhere yet: the mark says so at once, and one message says it plainly, until
// every such test is saved.
class StorageNotice {
public:
    static constexpr qint64 MarkAfterMs = 2000;

    struct Told {
        QString mark;                          // empty: no mark
        std::optional<QString> message;        // the outage's one message, when it begins
        std::optional<QString> unsavedMessage; // tests only in memory: once, when the first is
    };

    // Called with the storage's status now and then.
    Told update(const TestStorage::Status& s);

    static QString failureTitle();
    static QString unsavedTitle();
    // Asked before the program closes while tests are only in memory.
    static QString closeQuestion(const TestStorage::Status& s);

private:
    bool inOutage_ = false;
    bool unsavedTold_ = false;
};
