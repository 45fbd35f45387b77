// INI files with the semantics of the Windows profile functions: sections and
// keys compared without regard to ASCII case, blanks around keys and values
// ignored, the first of duplicate sections or keys wins, defaults for anything
// missing. Bytes are kept as they are (GBK); lines that are not touched stay
// byte for byte, new lines end in CR LF. save() replaces the file atomically.
//
// The file is a data file shared with other programs: a link or anything but
// a regular file in its place is refused, for reading and for writing, and
// never written through (its folder is trusted).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "core/common/data_files.h"

namespace glow {

class IniFile {
public:
    // Reads the file; a missing one reads as empty. A file that cannot be
    // read (or is refused) reads as empty too, and loadStatus() says why.
    explicit IniFile(QString path);

    const QString& path() const { return path_; }
    const FileStatus& loadStatus() const { return loadStatus_; }
    // The file as it was read; nothing when it was missing.
    const std::optional<FileIdentity>& identity() const { return identity_; }

    // The value of section/key, or nullopt when the key is missing.
    std::optional<QByteArray> value(const QByteArray& section, const QByteArray& key) const;
    QByteArray readString(const QByteArray& section, const QByteArray& key,
                          const QByteArray& defaultValue = {}) const;

    void writeString(const QByteArray& section, const QByteArray& key, const QByteArray& value);
    void deleteKey(const QByteArray& section, const QByteArray& key);
    void eraseSection(const QByteArray& section);

    // Writes a temporary file next to the target and renames it over the
    // target, so a crash leaves either the old or the new file. A failure
    // (the old file is left as it was) names the file and the reason; a file
    // that could not be read is not replaced either, so that its entries are
    // not lost. `written` gets the new file's identity.
    FileStatus save(FileIdentity* written = nullptr) const;

    QByteArray toBytes() const;

private:
    struct Range {
        int header;  // line index of "[section]"
        int end;     // one past the section's last line
    };
    std::optional<Range> findSection(const QByteArray& section) const;
    int findKey(const Range& range, const QByteArray& key) const;

    struct Line {
        QByteArray text;  // without its line end
        QByteArray end;   // "\r\n", "\n" or nothing (last line)
    };
    void insertLine(int at, const QByteArray& text);
    // The header line of each section, by its case-folded name (the first
    // of duplicates): a lookup costs the same in a file of 256 sections as
    // in one of 2. Rebuilt after every change of the lines.
    void indexSections();

    QString path_;
    FileStatus loadStatus_;
    std::optional<FileIdentity> identity_;
    QList<Line> lines_;
    QHash<QByteArray, int> sections_;
};

// Case-insensitive comparison of GBK text: ASCII letters fold, the bytes of
// two-byte characters are compared exactly.
bool equalsIgnoringCase(const QByteArray& a, const QByteArray& b);

}  // namespace glow
