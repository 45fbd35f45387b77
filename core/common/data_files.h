// The files of the data folder, which several programs share (glowdesk,
// glowctl, the service): reads that refuse links and anything but regular
// files, atomic replaces that never write through a link, folders created
// inside the data folder only, the identity of a file (to tell whether
// another program replaced it) and advisory locks kept in the hidden folder
// ".locks" of the data folder.
//
// Paths below the data folder are given relative to it with '/' ("Program/3/
// set.dat"); every component is opened without following links, so that a
// link planted anywhere below the data folder cannot redirect a write. The
// data folder itself may be a link: that is the operator's choice.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>

namespace glow {

// What a file is: another program that replaces it (atomic rename) changes
// the inode, one that rewrites it in place changes size or time.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The outcome of an operation on a data file: success, or the file and the
// reason (the system's, or why the file was refused).
class FileStatus {
public:
    enum class Action { Read, Write, Remove, Rename, CreateFolder, Lock };

    FileStatus() = default;  // success
    static FileStatus failure(Action action, const QString& path, const QString& reason);
    // The reason is the system's text for `error` (an errno value).
    static FileStatus fromErrno(Action action, const QString& path, int error);

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    Action action() const { return action_; }
    const QString& path() const { return path_; }
    const QString& reason() const { return reason_; }
    // "无法写入文件 /srv/signs/Program/3/set.dat：No space left on device"
    QString message() const;

private:
    bool failed_ = false;
    Action action_ = Action::Read;
    QString path_;
    QString reason_;
};

namespace file_text {
QString isLink();        // "是符号链接，已拒绝"
QString notRegular();    // "不是普通文件，已拒绝"
QString folderIsLink();  // "路径中有符号链接，已拒绝"
}  // namespace file_text

// An owned file descriptor.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A data file opened for reading: a regular file, never through a link.
struct ReadableFile {
    FileHandle handle;
    FileIdentity identity;
    // Reads until `into` is full or the file ends at `offset`; the bytes read,
    // -1 on an error.
    int64_t readAt(int64_t offset, std::span<uint8_t> into) const;
};

// The files of one data folder.
class DataFiles {
public:
    explicit DataFiles(QString root);

    const QString& root() const { return root_; }
    // The absolute path of a relative one, for messages and for Qt.
    QString absolute(const QString& relative) const;

    // Opens a file for reading. A missing file gives success and no file; a
    // link, a folder or a device is refused.
    FileStatus open(const QString& relative, std::optional<ReadableFile>& file) const;
    // The whole file, at most `limit` bytes (a longer file is refused).
    // `exists` false and success for a missing file.
    struct Content {
        bool exists = false;
        QByteArray bytes;
        FileIdentity identity;
    };
    FileStatus read(const QString& relative, Content& content, int64_t limit = 64 << 20) const;
    // The identity of the file as it is now, without opening it; nothing for
    // a missing file, a failure for a link or anything but a regular file.
    FileStatus identify(const QString& relative, std::optional<FileIdentity>& identity) const;

    // Replaces the file atomically: a temporary file beside it (never
    // through a link), written, synced, renamed over it. On any failure the
    // old file stays as it was and the temporary file is gone. A target that
    // is a link or not a regular file is refused. Missing folders are created
    // when `createFolders`, else their absence is a failure. `written` gets
    // the identity of the new file.
    FileStatus replace(const QString& relative,
                       std::initializer_list<std::span<const uint8_t>> pieces,
                       FileIdentity* written = nullptr, bool createFolders = true) const;
    FileStatus replace(const QString& relative, const QByteArray& bytes,
                       FileIdentity* written = nullptr, bool createFolders = true) const;

    // Removes a file (a link is removed itself, never its target). A missing
    // file is success.
    FileStatus remove(const QString& relative) const;
    // Renames a file or folder inside the data folder, replacing a file at
    // `to`. A missing source is success when `missingOk`.
    FileStatus rename(const QString& from, const QString& to, bool missingOk = true) const;
    // Removes a folder with everything in it; links inside are removed, not
    // followed. A missing folder is success.
    FileStatus removeFolder(const QString& relative) const;

    // Opens a folder of the data folder ("" for the data folder itself),
    // every component without following links; creates missing ones when
    // `create`. Missing (without create): success and an invalid handle.
    FileStatus openFolder(const QString& relative, bool create, FileHandle& folder) const;

private:
    QString root_;
};

// An advisory lock on a lock file of the data folder (".locks/<name>.lock"),
// shared by every program on the folder: flock, so it also excludes the
// threads of one program that take it through their own handles. The lock
// file names the holder (program and process id) while it is held.
// Released on destruction.
class DataLock {
public:
    DataLock() = default;
    DataLock(DataLock&&) noexcept = default;
    DataLock& operator=(DataLock&&) noexcept;
    DataLock(const DataLock&) = delete;
    DataLock& operator=(const DataLock&) = delete;
    ~DataLock();

    bool held() const { return handle_.valid(); }
    void release();

    // Waits up to `waitMs` for the lock (0: try once). On failure `holder`
    // (if given) names who holds it ("glowctl 4711"), when that is known.
    // `busy` (if given) tells a held lock from a lock file that cannot be
    // made.
    static FileStatus acquire(const QString& dataDir, const QString& name, int waitMs,
                              DataLock& lock, QString* holder = nullptr, bool* busy = nullptr);

    // Lock names.
    static QString signLock(int sign);  // "sign-<n>": set.dat and the sign's files
    static QString registryLock();      // "registry": server.ini, area.ini, dev.ini
    static QString transferLock(
        int sign);  // "transfer-<n>" (the transfers key theirs by controller)

    // How long a writer waits for another program's write to end.
    static constexpr int kWriteWaitMs = 20000;

private:
    FileHandle handle_;
};

// The program name and process id that lock files name, "glowdesk 4711".
QString lockHolderName();

}  // namespace glow
