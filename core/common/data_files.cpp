/*
 * Reads, atomically replaces, moves and deletes files under one root folder, and takes advisory
 * locks there, without following a symbolic link below the root. A relative path is checked as
 * text and split, openFolder walks its folders descriptor by descriptor, and the last step names
 * the file relative to the folder just opened, so a path swapped meanwhile can't redirect it.
 * Failures come back as a FileStatus; reading or deleting something missing is a success with an
 * empty result. DataFiles keeps no descriptor and takes no lock between calls, so steps that must
 * hold together need a DataLock around them.
 */
#include "core/common/data_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <chrono>
#include <thread>
#include <vector>

namespace glow {

// ---------------------------------------------------------------- status

FileStatus FileStatus::failure(Action action, const QString& path, const QString& reason) {
    // A default-constructed FileStatus means success, which is what the bare {} returned
    // throughout this code stands for; a failure has to raise the flag here.
    FileStatus status;
    status.failed_ = true;
    status.action_ = action;
    status.path_ = QDir::toNativeSeparators(path);
    status.reason_ = reason;
    return status;
}

// Takes the error as a value, since later system calls may overwrite errno before the text is
// made.
FileStatus FileStatus::fromErrno(Action action, const QString& path, int error) {
    return failure(action, path, qt_error_string(error));
}

QString FileStatus::message() const {
    if (ok()) return {};
    QString verb;
    // There is no default case, so the compiler can warn when an action is added without a text
    // here.
    switch (action_) {
        case Action::Read:
            verb = QStringLiteral("无法读取文件");
            break;
        case Action::Write:
            verb = QStringLiteral("无法写入文件");
            break;
        case Action::Remove:
            verb = QStringLiteral("无法删除");
            break;
        case Action::Rename:
            verb = QStringLiteral("无法移动");
            break;
        case Action::CreateFolder:
            verb = QStringLiteral("无法创建文件夹");
            break;
        case Action::Lock:
            verb = QStringLiteral("无法锁定");
            break;
    }
    // One arg call fills all three places in a single pass. Chained calls would rescan the
    // inserted path, and a file named a%3b would have its %3 replaced by the reason.
    return QStringLiteral("%1%2：%3").arg(verb, path_, reason_);
}

namespace file_text {
QString isLink() {
    return QStringLiteral("是符号链接，已拒绝");
}
QString notRegular() {
    return QStringLiteral("不是普通文件，已拒绝");
}
QString folderIsLink() {
    return QStringLiteral("路径中有符号链接，已拒绝");
}
}  // namespace file_text

// ---------------------------------------------------------------- handles

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its dead
    // number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // release makes the other handle give up the descriptor, so that its destructor doesn't
        // close it a second time.
        fd_ = other.release();
    }
    return *this;
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

using Action = FileStatus::Action;

// Device and inode change when a file is replaced by a new one; size and modification time show a
// change made in place. Two identities are comparable whether they came from fstat on a descriptor
// or fstatat on a name.
FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = uint64_t(st.st_dev);
    id.inode = uint64_t(st.st_ino);
    id.size = int64_t(st.st_size);
    // The seconds are widened before multiplying, so the product is formed in 64 bits: 2 s and 5
    // ns give 2000000005.
    id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

// The components of a relative path; nothing when one is empty, "." or "..",
// or the path is absolute.
std::optional<std::vector<QByteArray>> components(const QString& relative) {
    std::vector<QByteArray> parts;
    // An empty path is the root itself and gives an empty list, not a refusal: openFolder accepts
    // it, splitFile does not.
    if (relative.isEmpty()) return parts;
    if (relative.startsWith('/')) return std::nullopt;
    for (const QString& part : relative.split('/')) {
        // Refusing ".." is what keeps the walk below the root, since O_NOFOLLOW does not stop
        // openat from climbing. Doubled and trailing slashes, as in "a//b" and "a/", fail here too
        // because they split into an empty part.
        if (part.isEmpty() || part == "." || part == "..") return std::nullopt;
        parts.push_back(QFile::encodeName(part));
    }
    return parts;
}

// The folder part and the name of a relative file path.
struct Split {
    QString folder;
    QByteArray name;
};
// "a/b/c.txt" gives folder "a/b" and name "c.txt"; plain "c.txt" gives an empty folder, meaning
// the root. The whole path is checked first, so the folder part needs no check of its own.
std::optional<Split> splitFile(const QString& relative) {
    auto parts = components(relative);
    if (!parts || parts->empty()) return std::nullopt;
    const qsizetype slash = relative.lastIndexOf('/');
    return Split{slash < 0 ? QString() : relative.left(slash), parts->back()};
}

// Returns the byte count, or -1 with errno set for the caller to report. An empty span writes
// nothing and returns 0.
int64_t writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // write may accept only part of the bytes, so each round goes on from where the last one
        // stopped.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            // A write of 0 bytes sets no errno; without a value here the caller would report a
            // stale error, and looping on could spin forever.
            errno = EIO;
            return -1;
        }
        done += size_t(n);
    }
    return int64_t(done);
}

// A name for a temporary file beside `name`; hidden, so that nothing lists it.
QByteArray temporaryName(const QByteArray& name) {
    // For "map.bin" in process 4242 this gives something like ".map.bin.tmp-4242-9f3a01c7". The
    // process number keeps programs apart, the random part separates calls within one program.
    return '.' + name + ".tmp-" + QByteArray::number(qint64(::getpid())) + '-' +
           QByteArray::number(QRandomGenerator::global()->generate(), 16);
}

// Removes everything inside an open folder, links as links.
int clearFolder(int folderFd) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate; folderFd is still needed for the calls below and stays the caller's to close.
    int copy = ::dup(folderFd);
    if (copy < 0) return errno;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        int error = errno;
        ::close(copy);
        return error;
    }
    // The names are collected before anything is deleted, because removing entries while readdir
    // is running leaves it open which ones it still reports.
    std::vector<QByteArray> names;
    while (dirent* entry = ::readdir(dir)) {
        QByteArray name(entry->d_name);
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        struct stat st {};
        // An entry that can't be examined, for instance because it has just vanished, is skipped.
        // If it is in fact still there, the caller's removal of the folder fails as not empty.
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW matters although the entry was just seen to be a folder: if a link has
            // taken its place since, the open fails instead of emptying the link's target.
            int child = ::openat(folderFd, name.constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) return errno;
            FileHandle owned(child);
            // Each level keeps its folder open while it works on the one below. The first error
            // ends the whole run, and what was deleted until then stays deleted.
            if (int error = clearFolder(child)) return error;
            if (::unlinkat(folderFd, name.constData(), AT_REMOVEDIR) != 0) return errno;
        } else if (::unlinkat(folderFd, name.constData(), 0) != 0 && errno != ENOENT) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

// Returns fewer bytes than asked for when the file ends early, and -1 with errno set on an error.
// pread leaves the descriptor's position alone, so calls don't depend on each other.
int64_t ReadableFile::readAt(int64_t offset, std::span<uint8_t> into) const {
    size_t done = 0;
    while (done < into.size()) {
        ssize_t n = ::pread(handle.get(), into.data() + done, into.size() - done,
                            off_t(offset + int64_t(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

// ---------------------------------------------------------------- data files

DataFiles::DataFiles(QString root) : root_(QDir::cleanPath(std::move(root))) {}

// Joins text only and checks nothing. The functions here use the result for messages and open
// files through openFolder instead.
QString DataFiles::absolute(const QString& relative) const {
    return relative.isEmpty() ? root_ : root_ + '/' + relative;
}

// With create false, a missing folder is a success that leaves the handle invalid, so callers must
// test valid() as well as the status. With create true, the root and the missing folders on the
// way are made.
FileStatus DataFiles::openFolder(const QString& relative, bool create, FileHandle& folder) const {
    folder = FileHandle();
    const auto parts = components(relative);
    if (!parts)
        return FileStatus::failure(Action::Read, absolute(relative), file_text::folderIsLink());
    // The root is opened without O_NOFOLLOW, so it may itself be a link; the folders below it may
    // not.
    int fd = ::open(QFile::encodeName(root_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create && QDir().mkpath(root_))  // the operator's folder
        fd = ::open(QFile::encodeName(root_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && !create) return {};
        return FileStatus::fromErrno(create ? Action::CreateFolder : Action::Read, root_, errno);
    }
    FileHandle current(fd);
    QString walked = root_;
    for (const QByteArray& part : *parts) {
        walked += '/' + QFile::decodeName(part);
        int next = ::openat(current.get(), part.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is no failure: another program may have made the folder since the first open.
            // The second open then decides whether what stands there is really a folder.
            if (::mkdirat(current.get(), part.constData(), 0777) != 0 && errno != EEXIST)
                return FileStatus::fromErrno(Action::CreateFolder, walked, errno);
            next = ::openat(current.get(), part.constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            // Saved now because the fstatat below may overwrite errno.
            const int error = errno;
            if (error == ENOENT && !create) return {};
            struct stat st {};
            // Opening a link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR as well as
            // ELOOP, so the entry itself is examined to tell a link from an ordinary file.
            if (::fstatat(current.get(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return FileStatus::failure(create ? Action::CreateFolder : Action::Read, walked,
                                           file_text::folderIsLink());
            return FileStatus::fromErrno(create ? Action::CreateFolder : Action::Read, walked,
                                         error);
        }
        // The assignment closes the folder above, so no more than two folders are open at a time
        // however deep the path goes.
        current = FileHandle(next);
    }
    folder = std::move(current);
    return {};
}

// There are three outcomes: a failure, a success with no file because it or its folder is missing,
// and a success with an open file. Callers must look at both the status and the optional.
FileStatus DataFiles::open(const QString& relative, std::optional<ReadableFile>& file) const {
    file.reset();
    const QString path = absolute(relative);
    auto split = splitFile(relative);
    if (!split) return FileStatus::failure(Action::Read, path, file_text::notRegular());
    FileHandle folder;
    if (FileStatus status = openFolder(split->folder, false, folder); !status) return status;
    if (!folder.valid()) return {};
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the S_ISREG
    // test below then refuses it.
    int fd = ::openat(folder.get(), split->name.constData(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        if (errno == ELOOP) return FileStatus::failure(Action::Read, path, file_text::isLink());
        return FileStatus::fromErrno(Action::Read, path, errno);
    }
    // The handle takes the descriptor over at once, so the returns below close it.
    ReadableFile opened{FileHandle(fd), {}};
    struct stat st {};
    // The type and identity come from the open descriptor, not from the name, so they describe the
    // very file that will be read even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return FileStatus::fromErrno(Action::Read, path, errno);
    if (!S_ISREG(st.st_mode))
        return FileStatus::failure(Action::Read, path, file_text::notRegular());
    opened.identity = identityOf(st);
    file = std::move(opened);
    return {};
}

FileStatus DataFiles::read(const QString& relative, Content& content, int64_t limit) const {
    content = Content{};
    std::optional<ReadableFile> file;
    if (FileStatus status = open(relative, file); !status || !file) return status;
    const int64_t size = file->identity.size;
    // A file of exactly limit bytes is still read. The test comes before the resize, so an
    // oversized file costs no memory.
    if (size > limit)
        return FileStatus::failure(Action::Read, absolute(relative),
                                   QStringLiteral("文件太大（%1字节）").arg(size));
    content.bytes.resize(qsizetype(size));
    const int64_t got =
        file->readAt(0, std::span(reinterpret_cast<uint8_t*>(content.bytes.data()), size_t(size)));
    if (got < 0) return FileStatus::fromErrno(Action::Read, absolute(relative), errno);
    // The file may have shrunk since it was opened; the buffer is cut to what was really read.
    // Bytes added since then are not read.
    content.bytes.resize(qsizetype(got));
    // Set only after a complete read, and it tells an empty file (exists, no bytes) from a missing
    // one.
    content.exists = true;
    content.identity = file->identity;
    return {};
}

FileStatus DataFiles::identify(const QString& relative,
                               std::optional<FileIdentity>& identity) const {
    identity.reset();
    const QString path = absolute(relative);
    auto split = splitFile(relative);
    if (!split) return FileStatus::failure(Action::Read, path, file_text::notRegular());
    FileHandle folder;
    if (FileStatus status = openFolder(split->folder, false, folder); !status) return status;
    if (!folder.valid()) return {};
    struct stat st {};
    // Examines the name without opening it, so read permission on the file itself isn't needed.
    // AT_SYMLINK_NOFOLLOW makes a link show up as a link, to be refused below.
    if (::fstatat(folder.get(), split->name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? FileStatus() : FileStatus::fromErrno(Action::Read, path, errno);
    if (S_ISLNK(st.st_mode)) return FileStatus::failure(Action::Read, path, file_text::isLink());
    if (!S_ISREG(st.st_mode))
        return FileStatus::failure(Action::Read, path, file_text::notRegular());
    identity = identityOf(st);
    return {};
}

// The new content goes into a temporary file in the same folder, which is then renamed over the
// target. Readers thus see the old file or the new one, never a half-written one, and a reader
// that has the old file open keeps it.
FileStatus DataFiles::replace(const QString& relative,
                              std::initializer_list<std::span<const uint8_t>> pieces,
                              FileIdentity* written, bool createFolders) const {
    const QString path = absolute(relative);
    auto split = splitFile(relative);
    if (!split) return FileStatus::failure(Action::Write, path, file_text::notRegular());
    FileHandle folder;
    if (FileStatus status = openFolder(split->folder, createFolders, folder); !status)
        return FileStatus::failure(Action::Write, path, status.reason());
    // openFolder reports a missing folder as a success when it may not create it; for a write that
    // is an error.
    if (!folder.valid()) return FileStatus::fromErrno(Action::Write, path, ENOENT);

    // The target may be replaced, never written through.
    mode_t mode = 0666;
    bool keepMode = false;
    struct stat st {};
    if (::fstatat(folder.get(), split->name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return FileStatus::failure(Action::Write, path, file_text::isLink());
        if (!S_ISREG(st.st_mode))
            return FileStatus::failure(Action::Write, path, file_text::notRegular());
        // Drops the file type bits and keeps the permissions: 0100640 becomes 0640.
        mode = st.st_mode & 07777;
        keepMode = true;
    } else if (errno != ENOENT) {
        return FileStatus::fromErrno(Action::Write, path, errno);
    }

    const QByteArray temporary = temporaryName(split->name);
    // O_EXCL makes the open fail if the name already exists, so this never writes into somebody
    // else's file.
    int fd = ::openat(folder.get(), temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return FileStatus::fromErrno(Action::Write, path, errno);
    FileHandle out(fd);
    // Callers pass errno by value, so the close and unlink in here can't change the error
    // reported.
    auto fail = [&](int error) {
        out = FileHandle();
        ::unlinkat(folder.get(), temporary.constData(), 0);
        return FileStatus::fromErrno(Action::Write, path, error);
    };
    // The mode given to openat is reduced by the umask, which could lose permissions the old file
    // had; fchmod sets them exactly. A new file keeps the umask's result.
    if (keepMode && ::fchmod(fd, mode) != 0) return fail(errno);
    for (std::span<const uint8_t> piece : pieces)
        if (writeAll(fd, piece) < 0) return fail(errno);
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(fd) != 0) return fail(errno);
    struct stat done {};
    // Taken after the last write, while the descriptor is still open. The rename keeps device,
    // inode, size and modification time, so a later identify() gives the same identity as long as
    // nobody touches the file.
    if (::fstat(fd, &done) != 0) return fail(errno);
    // Closed by hand because close can still report a write error, which the destructor would
    // drop. release comes first so that the handle doesn't close the number again.
    if (::close(out.release()) != 0) return fail(errno);
    if (::renameat(folder.get(), temporary.constData(), folder.get(), split->name.constData()) != 0)
        return fail(errno);
    if (written) *written = identityOf(done);
    return {};
}

FileStatus DataFiles::replace(const QString& relative, const QByteArray& bytes,
                              FileIdentity* written, bool createFolders) const {
    return replace(
        relative,
        {std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()))},
        written, createFolders);
}

FileStatus DataFiles::remove(const QString& relative) const {
    const QString path = absolute(relative);
    auto split = splitFile(relative);
    if (!split) return FileStatus::failure(Action::Remove, path, file_text::notRegular());
    FileHandle folder;
    if (FileStatus status = openFolder(split->folder, false, folder); !status)
        return FileStatus::failure(Action::Remove, path, status.reason());
    if (!folder.valid()) return {};
    // unlinkat removes a link itself, not its target, and without AT_REMOVEDIR it refuses a
    // folder. A file already gone counts as removed.
    if (::unlinkat(folder.get(), split->name.constData(), 0) != 0 && errno != ENOENT)
        return FileStatus::fromErrno(Action::Remove, path, errno);
    return {};
}

FileStatus DataFiles::rename(const QString& from, const QString& to, bool missingOk) const {
    auto source = splitFile(from);
    auto target = splitFile(to);
    if (!source || !target)
        return FileStatus::failure(Action::Rename, absolute(from), file_text::notRegular());
    FileHandle sourceFolder, targetFolder;
    if (FileStatus status = openFolder(source->folder, false, sourceFolder); !status)
        return FileStatus::failure(Action::Rename, absolute(from), status.reason());
    if (!sourceFolder.valid())
        return missingOk ? FileStatus()
                         : FileStatus::fromErrno(Action::Rename, absolute(from), ENOENT);
    struct stat st {};
    // The source is looked up before the target's folder is opened, because that open creates
    // missing folders and a missing source should leave none behind.
    if (::fstatat(sourceFolder.get(), source->name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT && missingOk) return {};
        return FileStatus::fromErrno(Action::Rename, absolute(from), errno);
    }
    if (FileStatus status = openFolder(target->folder, true, targetFolder); !status)
        return FileStatus::failure(Action::Rename, absolute(to), status.reason());
    // An existing target file is replaced without asking. The type of the source is not tested, so
    // folders and links move too, a link as the link itself.
    if (::renameat(sourceFolder.get(), source->name.constData(), targetFolder.get(),
                   target->name.constData()) != 0)
        return FileStatus::fromErrno(Action::Rename, absolute(from), errno);
    return {};
}

FileStatus DataFiles::removeFolder(const QString& relative) const {
    const QString path = absolute(relative);
    auto split = splitFile(relative);
    if (!split) return FileStatus::failure(Action::Remove, path, file_text::notRegular());
    FileHandle parent;
    if (FileStatus status = openFolder(split->folder, false, parent); !status)
        return FileStatus::failure(Action::Remove, path, status.reason());
    if (!parent.valid()) return {};
    int fd = ::openat(parent.get(), split->name.constData(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        // A link or a file in the folder's place goes itself.
        if ((errno == ELOOP || errno == ENOTDIR) &&
            ::unlinkat(parent.get(), split->name.constData(), 0) == 0)
            return {};
        return FileStatus::fromErrno(Action::Remove, path, errno);
    }
    FileHandle folder(fd);
    // A folder must be empty before AT_REMOVEDIR can take it away. On an error it stays, possibly
    // with part of its contents gone.
    if (int error = clearFolder(fd)) return FileStatus::fromErrno(Action::Remove, path, error);
    if (::unlinkat(parent.get(), split->name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return FileStatus::fromErrno(Action::Remove, path, errno);
    return {};
}

// ---------------------------------------------------------------- locks

QString lockHolderName() {
    // Gives the program's name and process number, such as "glowctl 4242"; acquire writes this
    // into the lock file and shows it to whoever is refused.
    QString program = QCoreApplication::applicationName();
    if (program.isEmpty()) program = QString::fromLocal8Bit(program_invocation_short_name);
    return QStringLiteral("%1 %2").arg(program).arg(qint64(::getpid()));
}

DataLock& DataLock::operator=(DataLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is let go before the other one is taken over.
        release();
        handle_ = std::move(other.handle_);
    }
    return *this;
}

DataLock::~DataLock() {
    release();
}

void DataLock::release() {
    if (!handle_.valid()) return;
    // The holder's name goes first, so that nobody is named who has let go.
    if (::ftruncate(handle_.get(), 0) != 0) {
        // A lock file opened read-only holds no name; nothing to clear.
    }
    ::flock(handle_.get(), LOCK_UN);
    handle_ = FileHandle();
}

QString DataLock::signLock(int sign) {
    // For sign 3 the file is .locks/sign-3.lock. transferLock uses another name, so the two locks
    // of one sign don't exclude each other.
    return QStringLiteral("sign-%1").arg(sign);
}

QString DataLock::registryLock() {
    return QStringLiteral("registry");
}

QString DataLock::transferLock(int sign) {
    return QStringLiteral("transfer-%1").arg(sign);
}

FileStatus DataLock::acquire(const QString& dataDir, const QString& name, int waitMs,
                             DataLock& lock, QString* holder, bool* busy) {
    // flock treats two opens of a file as rivals even within one process, so asking again for a
    // lock this object still holds would otherwise wait for itself.
    lock.release();
    if (busy) *busy = false;
    const DataFiles files(dataDir);
    const QString relative = QStringLiteral(".locks/%1.lock").arg(name);
    const QString path = files.absolute(relative);
    FileHandle folder;
    if (FileStatus status = files.openFolder(QStringLiteral(".locks"), true, folder); !status)
        return FileStatus::failure(Action::Lock, path, status.reason());
    const QByteArray fileName = QFile::encodeName(name + QStringLiteral(".lock"));
    int fd = ::openat(folder.get(), fileName.constData(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EACCES)  // another user's lock file: locks, names nobody
        fd = ::openat(folder.get(), fileName.constData(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return FileStatus::failure(Action::Lock, path, file_text::isLink());
        return FileStatus::fromErrno(Action::Lock, path, errno);
    }
    FileHandle handle(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return FileStatus::fromErrno(Action::Lock, path, errno);
    if (!S_ISREG(st.st_mode))
        return FileStatus::failure(Action::Lock, path, file_text::notRegular());

    using Clock = std::chrono::steady_clock;
    // A waitMs of zero or less still gives one attempt, as the deadline is tested only after a
    // failed one.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // LOCK_NB returns at once instead of blocking, which is what makes the time limit
        // possible.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return FileStatus::fromErrno(Action::Lock, path, errno);
        if (Clock::now() >= deadline) {
            // The holder names itself just after it took the lock: a moment's
            // grace for a lock taken at the same instant.
            QString who;
            // Up to four looks with three pauses of 10 ms, so a refusal may come about 30 ms after
            // the deadline.
            for (int look = 0; look < 4 && who.isEmpty(); ++look) {
                if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                char text[128] = {};
                // Reads at most 127 bytes from the start of the file. This works without the lock,
                // since flock doesn't hinder reading.
                const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
                if (n > 0) who = QString::fromUtf8(text, qsizetype(n)).trimmed();
            }
            if (holder) *holder = who;
            if (busy) *busy = true;
            return FileStatus::failure(Action::Lock, path,
                                       who.isEmpty() ? QStringLiteral("正在被另一个程序使用")
                                                     : QStringLiteral("正在被%1使用").arg(who));
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 1, 2, 4, 8, 16 and then 20 ms: quick for a short hold, light on the
        // processor for a long one.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    const QByteArray me = lockHolderName().toUtf8();
    // A holder that died leaves its name behind, as the system frees only the lock. Without the
    // truncation, a shorter name written over a longer one would keep the old tail.
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, me.constData(), size_t(me.size()), 0) < 0) {
        // The name is a courtesy for refusals; the lock holds without it.
    }
    // The lock lives as long as this descriptor, so it moves to the caller's object; until here an
    // early return closes it and gives the lock up.
    lock.handle_ = std::move(handle);
    return {};
}

}  // namespace glow
