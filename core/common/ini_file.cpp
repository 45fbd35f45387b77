/*
 * Keeps an INI file as a list of lines, each with its text and its own line ending, so that lines
 * nobody edits are written back byte for byte. The constructor loads and splits the file, and an
 * index maps folded section names to the positions of their headers. Lookups go from the index to
 * a range of lines and scan it for the key. Edits change the lines and then rebuild the index,
 * since insertions and removals shift the positions. Nothing reaches the disk until save(), which
 * replaces the whole file.
 */
#include "core/common/ini_file.h"

#include <QFileInfo>

namespace glow {
namespace {

QByteArray trimmed(const QByteArray& bytes) {
    int begin = 0, end = bytes.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (begin < end && blank(bytes[begin])) ++begin;
    while (end > begin && blank(bytes[end - 1])) --end;
    return bytes.mid(begin, end - begin);
}

// "[name]" gives name; anything else gives nullopt.
std::optional<QByteArray> sectionName(const QByteArray& line) {
    QByteArray t = trimmed(line);
    if (!t.startsWith('[')) return std::nullopt;
    int close = t.indexOf(']');
    if (close < 0) return std::nullopt;
    return trimmed(t.mid(1, close - 1));
}

struct KeyLine {
    QByteArray key;
    QByteArray value;
};

std::optional<KeyLine> keyLine(const QByteArray& line) {
    // Splits at the first equals sign, so "a=b=c" gives the key "a" and the value "b=c".
    int eq = line.indexOf('=');
    if (eq < 0) return std::nullopt;
    KeyLine k{trimmed(line.left(eq)), trimmed(line.mid(eq + 1))};
    // A value in matching quotes is read without them.
    if (k.value.size() >= 2 && (k.value.front() == '"' || k.value.front() == '\'') &&
        k.value.back() == k.value.front())
        k.value = k.value.mid(1, k.value.size() - 2);
    return k;
}

// The section name as the index keeps it: ASCII letters upper-cased, the two
// bytes of a GBK character as they are, so that two names are equal here
// exactly when equalsIgnoringCase() finds them equal.
QByteArray foldedName(const QByteArray& name) {
    QByteArray folded = name;
    for (int i = 0; i < folded.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(folded[i]);
        if (c >= 0x81) {
            // A trail byte can have the value of a lower-case letter; folding it would turn one
            // character into another.
            ++i;  // the trail byte stays as it is
        } else if (c >= 'a' && c <= 'z') {
            folded[i] = char(c - 'a' + 'A');
        }
    }
    return folded;
}

}  // namespace

bool equalsIgnoringCase(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 0x81) {  // lead byte: this and the next byte compare exactly
            if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        // y needs no lead-byte test: x is below 0x81 here, so a y from 0x81 up stays unfolded and
        // compares unequal.
        if (x >= 'a' && x <= 'z') x = x - 'a' + 'A';
        if (y >= 'a' && y <= 'z') y = y - 'a' + 'A';
        if (x != y) return false;
    }
    return true;
}

namespace {
// The folder of an INI file and its name in it.
DataFiles folderOf(const QString& path) {
    return DataFiles(QFileInfo(path).path());
}
}  // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {
    DataFiles::Content content;
    loadStatus_ = folderOf(path_).read(QFileInfo(path_).fileName(), content);
    // A missing file leaves an empty document that save() can create, while a failed read stays in
    // loadStatus_ and blocks saving.
    if (!loadStatus_ || !content.exists) return;
    identity_ = content.identity;
    const QByteArray& bytes = content.bytes;
    int start = 0;
    while (start < bytes.size()) {
        int newline = bytes.indexOf('\n', start);
        if (newline < 0) {
            // The last line has no newline; its empty ending is kept until insertLine() puts
            // something after it.
            lines_.append({bytes.mid(start), {}});
            break;
        }
        // For "a=1\r\n" the newline is at 4 and the text ends at 3, so the ending takes both
        // bytes; a bare "\n" is kept as it is.
        int textEnd = newline > start && bytes[newline - 1] == '\r' ? newline - 1 : newline;
        lines_.append(
            {bytes.mid(start, textEnd - start), bytes.mid(textEnd, newline + 1 - textEnd)});
        start = newline + 1;
    }
    indexSections();
}

void IniFile::indexSections() {
    sections_.clear();
    for (int i = 0; i < lines_.size(); ++i)
        if (auto name = sectionName(lines_[i].text)) {
            QByteArray folded = foldedName(*name);
            if (!sections_.contains(folded)) sections_.insert(folded, i);  // the first of duplicates
        }
}

void IniFile::insertLine(int at, const QByteArray& text) {
    // The line before a new one must end, whatever the file did before.
    if (at > 0 && lines_[at - 1].end.isEmpty()) lines_[at - 1].end = "\r\n";
    lines_.insert(at, Line{text, "\r\n"});
}

// The range starts at the header and stops before the next header of whatever name, so a later
// section with the same name is not searched.
std::optional<IniFile::Range> IniFile::findSection(const QByteArray& section) const {
    auto found = sections_.constFind(foldedName(section));
    if (found == sections_.constEnd()) return std::nullopt;
    const int i = *found;
    int end = i + 1;
    while (end < lines_.size() && !sectionName(lines_[end].text)) ++end;
    return Range{i, end};
}

// With duplicate keys the first one in the range counts.
int IniFile::findKey(const Range& range, const QByteArray& key) const {
    for (int i = range.header + 1; i < range.end; ++i) {
        auto k = keyLine(lines_[i].text);
        if (k && equalsIgnoringCase(k->key, key)) return i;
    }
    return -1;
}

std::optional<QByteArray> IniFile::value(const QByteArray& section, const QByteArray& key) const {
    auto range = findSection(section);
    if (!range) return std::nullopt;
    int line = findKey(*range, key);
    if (line < 0) return std::nullopt;
    // The optional holds a value here, because findKey() returns only lines that keyLine() could
    // split.
    return keyLine(lines_[line].text)->value;
}

QByteArray IniFile::readString(const QByteArray& section, const QByteArray& key,
                               const QByteArray& defaultValue) const {
    return value(section, key).value_or(defaultValue);
}

void IniFile::writeString(const QByteArray& section, const QByteArray& key,
                          const QByteArray& value) {
    QByteArray line = key + '=' + value;
    auto range = findSection(section);
    if (!range) {
        insertLine(lines_.size(), '[' + section + ']');
        insertLine(lines_.size(), line);
    } else if (int existing = findKey(*range, key); existing >= 0) {
        // Only the text is replaced; the line keeps its place and its ending, and the key takes
        // the caller's spelling.
        lines_[existing].text = line;
    } else {
        // After the section's last non-blank line.
        int at = range->end;
        while (at > range->header + 1 && trimmed(lines_[at - 1].text).isEmpty()) --at;
        // With the header at 4, keys at 5 and 6, a blank at 7 and the next header at 8, the new
        // key goes in at 7, ahead of the blank. In an empty section it lands right below the
        // header.
        insertLine(at, line);
    }
    indexSections();
}

void IniFile::deleteKey(const QByteArray& section, const QByteArray& key) {
    auto range = findSection(section);
    if (!range) return;
    int line = findKey(*range, key);
    if (line >= 0) lines_.removeAt(line);
    indexSections();
}

void IniFile::eraseSection(const QByteArray& section) {
    auto range = findSection(section);
    if (!range) return;
    // Comments and blank lines up to the next header go with the section.
    lines_.remove(range->header, range->end - range->header);
    indexSections();
}

QByteArray IniFile::toBytes() const {
    QByteArray bytes;
    for (const Line& line : lines_) bytes += line.text + line.end;
    return bytes;
}

FileStatus IniFile::save(FileIdentity* written) const {
    // After a failed load the list of lines is empty, and writing it would wipe a file that exists
    // but could not be read.
    if (!loadStatus_)
        return FileStatus::failure(FileStatus::Action::Write, path_, loadStatus_.reason());
    return folderOf(path_).replace(QFileInfo(path_).fileName(), toBytes(), written);
}

}  // namespace glow
