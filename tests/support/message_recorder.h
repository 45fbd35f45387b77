// A message service for tests: records every box and answers confirmations
// from a script (Yes when nothing is scripted).
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <mutex>

#include "core/common/message_service.h"

namespace glow::testing {

// Appends each box to one list and takes confirm answers from a separate queue, both under the
// same mutex, so code under test may raise boxes on one thread while the test reads on another.
// Readers get copies, which later boxes do not change.
class MessageRecorder : public MessageService {
public:
    enum class Kind { Inform, Confirm, Error };
    struct Entry {
        Kind kind;
        QString text;
    };

    void inform(QWidget*, const QString& text) override { record(Kind::Inform, text); }
    // Answers are used in the order given: after answer(false) and answer(true), three confirms
    // return false, true, true. record() locks and releases mutex_ itself, so the lock here comes
    // after it; std::mutex is not recursive.
    bool confirm(QWidget*, const QString& text) override {
        record(Kind::Confirm, text);
        std::lock_guard lock(mutex_);
        if (answers_.empty()) return true;
        bool answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    void error(QWidget*, const QString& text) override { record(Kind::Error, text); }

    void answer(bool yes) {
        std::lock_guard lock(mutex_);
        answers_.push_back(yes);
    }
    QStringList texts() const {
        std::lock_guard lock(mutex_);
        QStringList all;
        for (const auto& e : entries_) all << e.text;
        return all;
    }
    std::deque<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    QString last() const {
        std::lock_guard lock(mutex_);
        return entries_.empty() ? QString() : entries_.back().text;
    }
    // Queued answers stay in place; only the recorded boxes go.
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    void record(Kind kind, const QString& text) {
        std::lock_guard lock(mutex_);
        entries_.push_back({kind, text});
    }
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    std::deque<bool> answers_;
};

}  // namespace glow::testing
