// A file dialog service for tests: answers from a script (cancel when nothing
// is scripted) and records what each dialog was asked.
#pragma once

#include <QString>
#include <deque>
#include <vector>

#include "core/common/file_dialogs.h"

namespace glow::testing {

class FileDialogScript : public FileDialogService {
public:
    enum class Kind { Open, Save, Directory };
    struct Request {
        Kind kind;
        QString caption;
        QString directory;
        QString filter;
    };

    // The answer of the next dialog; an empty text answers as a cancel.
    void answer(const QString& path) { answers_.push_back(path); }

    QString openFile(QWidget*, const QString& caption, const QString& directory,
                     const QString& filter) override {
        return next({Kind::Open, caption, directory, filter});
    }
    QString saveFile(QWidget*, const QString& caption, const QString& directory,
                     const QString& filter) override {
        return next({Kind::Save, caption, directory, filter});
    }
    QString chooseDirectory(QWidget*, const QString& caption, const QString& directory) override {
        return next({Kind::Directory, caption, directory, {}});
    }

    const std::vector<Request>& requests() const { return requests_; }

private:
    QString next(Request request) {
        requests_.push_back(std::move(request));
        if (answers_.empty()) return {};
        QString path = answers_.front();
        answers_.pop_front();
        return path;
    }
    std::deque<QString> answers_;
    std::vector<Request> requests_;
};

}  // namespace glow::testing
