/*
 * Turns RTF bytes into paragraphs of formatted runs in one pass, with no tree in between. run()
 * cuts the input into braces, control words, control symbols and text bytes; braces save and
 * restore a State, and the State's destination decides whether a token feeds the text, the font
 * table, the colour table or nothing. Text bytes wait in pendingBytes_ until flushBytes() decodes
 * them and textChar() adds them to the current run, so whatever changes the character format,
 * destination or group has to flush first. endParagraph() moves the finished paragraph into the
 * document. The first error stops the loop and the partial document is dropped.
 */
#include <QHash>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>

#include "core/content/rtf.h"

namespace glow::rtf {

QString Paragraph::text() const {
    QString all;
    for (const Run& run : runs) all += run.text;
    return all;
}

// No '\n' follows the last paragraph, so a document without paragraphs and one with a single empty
// paragraph both give an empty string.
QString Document::text() const {
    QStringList lines;
    for (const Paragraph& p : paragraphs) lines << p.text();
    return lines.join(QLatin1Char('\n'));
}

namespace {

// Code page of a font character set (the Windows mapping).
int codePageOfCharset(int charset) {
    switch (charset) {
        case 0:
            return 1252;
        case 2:
            // Zero counts as a known page, so the document's code page does not replace it;
            // codecName() has no name for it, and that leads decode() to Latin-1.
            return 0;  // symbol: bytes as Latin-1
        case 77:
            return 10000;
        case 128:
            return 932;
        case 129:
            return 949;
        case 130:
            return 1361;
        case 134:
            return 936;
        case 136:
            return 950;
        case 161:
            return 1253;
        case 162:
            return 1254;
        case 163:
            return 1258;
        case 177:
            return 1255;
        case 178:
            return 1256;
        case 186:
            return 1257;
        case 204:
            return 1251;
        case 222:
            return 874;
        case 238:
            return 1250;
        // A font entry without \fcharset still has charset -1 and ends here as well. Both callers
        // then take documentCodePage_.
        default:
            return -1;  // the document's code page
    }
}

// Null means that no codec is named for the page, as for 1361: decode() then reads its bytes as
// Latin-1, and \ansicpg with such a page is ignored.
const char* codecName(int codePage) {
    switch (codePage) {
        case 936:
            return "GBK";
        case 950:
            return "Big5";
        case 932:
            return "Shift_JIS";
        case 949:
            return "windows-949";
        case 1250:
            return "windows-1250";
        case 1251:
            return "windows-1251";
        case 1252:
            return "windows-1252";
        case 1253:
            return "windows-1253";
        case 1254:
            return "windows-1254";
        case 1255:
            return "windows-1255";
        case 1256:
            return "windows-1256";
        case 1257:
            return "windows-1257";
        case 1258:
            return "windows-1258";
        case 874:
            return "windows-874";
        case 10000:
            return "macintosh";
        default:
            return nullptr;
    }
}

// Decoders by code page, made once per read.
class Decoders {
public:
    // The decoders are stateless and remember nothing between calls, so a double-byte character
    // has to arrive whole in one call. That is why the reader collects bytes before it decodes
    // them.
    QString decode(int codePage, const QByteArray& bytes) {
        if (bytes.isEmpty()) return {};
        const char* name = codecName(codePage);
        if (!name) return QString::fromLatin1(bytes);
        auto& slot = decoders_[codePage];
        if (!slot) slot = std::make_unique<QStringDecoder>(name, QStringDecoder::Flag::Stateless);
        // If Qt offers no such codec, the text still comes through with one character per byte.
        if (!slot->isValid()) return QString::fromLatin1(bytes);
        return slot->decode(bytes);
    }

private:
    std::map<int, std::unique_ptr<QStringDecoder>> decoders_;
};

struct Font {
    QString name;
    int charset = -1;
};

enum class Destination {
    Text,
    FontTable,
    ColourTable,
    Skip,  // its content is not text
};

// What a group may change and its '}' must undo. '{' pushes a copy, so nested groups start with
// the outer values, a skipped destination included. Fonts, colours, the paragraph being built and
// the pending bytes are in Reader instead and outlive the group.
struct State {
    Destination destination = Destination::Text;
    CharFormat format;
    // Kept as a number and looked up when text is added; -1 falls back to the \deff font.
    int font = -1;  // \f index, -1 none
    int unicodeSkip = 1;
    // Paragraph properties live in the state too: groups restore them.
    Align align = Align::Left;
    Spacing spacing = Spacing::Single;
    // The \sl number with its sign: negative exact, positive at least, 0 single. endParagraph()
    // interprets it together with spacingMultiple.
    int spacingValue = 0;
    bool spacingMultiple = false;
};

// Good for one run: the position, the tables and the document are not reset afterwards. It refers
// to the caller's bytes without copying them, so they must outlive it.
class Reader {
public:
    explicit Reader(const QByteArray& in) : in_(in) {}

    ReadResult run();

private:
    // Tokens
    void controlWord(const QByteArray& word, std::optional<int> param);
    void controlSymbol(char c);
    void textByte(uint8_t byte);
    void textChar(QChar c);
    void flushBytes();
    bool fail(const QString& why);

    // Destinations
    void fontTableWord(const QByteArray& word, std::optional<int> param);
    void fontTableText(uint8_t byte);
    void colourTableWord(const QByteArray& word, std::optional<int> param);
    void endParagraph();
    void applyFont(int index);
    int codePageNow() const;
    CharFormat currentFormat() const;

    const QByteArray& in_;
    qsizetype pos_ = 0;
    QList<State> stack_;
    State state_;
    bool groupStart_ = false;  // the last token was '{'
    // Set by \* and used up by the next control word: if that word opens the group and is neither
    // \fonttbl nor \colortbl, the group is skipped.
    bool ignorableNext_ = false;
    int skipFallback_ = 0;  // fallback characters after \u still to drop
    int documentCodePage_ = 1252;
    int defaultFont_ = -1;
    std::map<int, Font> fonts_;
    int fontBeingRead_ = -1;
    QByteArray fontNameBytes_;
    // Indexed by \cfN. An entry without any component is empty and stands for the automatic
    // colour.
    QList<std::optional<uint32_t>> colours_;
    int red_ = 0, green_ = 0, blue_ = 0;
    bool colourComponent_ = false;
    // Undecoded text bytes, all of the page in pendingCodePage_.
    QByteArray pendingBytes_;
    int pendingCodePage_ = 0;
    Decoders decoders_;
    Document document_;
    Paragraph paragraph_;
    qsizetype textChars_ = 0;
    QString error_;
};

// The first reason wins. Nothing is thrown: callers return as usual and the loop in run() ends
// when it sees error_.
bool Reader::fail(const QString& why) {
    if (error_.isEmpty()) error_ = why;
    return false;
}

// Takes the page from the current font, or from the \deff font while none is chosen, and from the
// document if that font is unknown or has no usable charset. With find() an unknown \f number adds
// no entry to fonts_.
int Reader::codePageNow() const {
    auto it = fonts_.find(state_.font >= 0 ? state_.font : defaultFont_);
    if (it != fonts_.end()) {
        const int page = codePageOfCharset(it->second.charset);
        if (page >= 0) return page;
    }
    return documentCodePage_;
}

// Joins the character flags with the font's name and charset. An unknown font leaves the family
// empty, and a font without \fcharset leaves CharFormat's default of 134.
CharFormat Reader::currentFormat() const {
    CharFormat format = state_.format;
    auto it = fonts_.find(state_.font >= 0 ? state_.font : defaultFont_);
    if (it != fonts_.end()) {
        format.family = it->second.name;
        if (it->second.charset >= 0) format.charset = it->second.charset;
    }
    return format;
}

// Must run before state_ changes, because textChar() gives the decoded characters the format and
// destination that hold at this moment.
void Reader::flushBytes() {
    if (pendingBytes_.isEmpty()) return;
    const QString text = decoders_.decode(pendingCodePage_, pendingBytes_);
    pendingBytes_.clear();
    for (QChar c : text) textChar(c);
}

void Reader::textChar(QChar c) {
    if (state_.destination != Destination::Text) return;
    // Counts UTF-16 units, so a surrogate pair counts twice. Exactly kMaxTextChars are accepted;
    // the next one sets the error.
    if (++textChars_ > kMaxTextChars) {
        fail(QStringLiteral("文字过多"));
        return;
    }
    const CharFormat format = currentFormat();
    // Equal formats share a run, so a control word that changes nothing, such as \b0 in plain
    // text, does not split the text.
    if (paragraph_.runs.isEmpty() || !(paragraph_.runs.back().format == format))
        paragraph_.runs.append(Run{{}, format});
    paragraph_.runs.back().text.append(c);
}

void Reader::textByte(uint8_t byte) {
    if (skipFallback_ > 0) {
        --skipFallback_;
        return;
    }
    switch (state_.destination) {
        case Destination::FontTable:
            fontTableText(byte);
            return;
        case Destination::ColourTable:
            // A ';' closes an entry even if it is blank, which keeps the indexes right:
            // ";\red255\green0\blue0;" gives an empty entry 0 and 0xFF0000 as entry 1.
            if (byte == ';') {
                colours_.append(colourComponent_ ? std::optional<uint32_t>(uint32_t(red_) << 16 |
                                                                           uint32_t(green_) << 8 |
                                                                           uint32_t(blue_))
                                                 : std::nullopt);
                red_ = green_ = blue_ = 0;
                colourComponent_ = false;
            }
            return;
        case Destination::Skip:
            return;
        case Destination::Text:
            break;
    }
    const int page = codePageNow();
    // \ansicpg and \deff can change the page without a flush, so bytes collected under the old
    // page are decoded here first.
    if (!pendingBytes_.isEmpty() && page != pendingCodePage_) flushBytes();
    pendingCodePage_ = page;
    // A byte below 0x80 that follows pending ones stays with them, since it may be a second half:
    // 0x81 0x40 is one GBK character.
    pendingBytes_.append(char(byte));
    // A lone byte below 0x80 cannot start a double-byte character: decode now
    // so that formatting changes apply at the right place.
    if (byte < 0x80 && pendingBytes_.size() == 1) flushBytes();
}

// Collects the name until ';' and decodes it in the font's own code page, so a \fcharset has to
// precede the ';' to affect the name.
void Reader::fontTableText(uint8_t byte) {
    if (byte == ';') {
        if (fontBeingRead_ >= 0) {
            Font& font = fonts_[fontBeingRead_];
            int page = codePageOfCharset(font.charset);
            if (page < 0) page = documentCodePage_;
            font.name = decoders_.decode(page, fontNameBytes_).trimmed();
        }
        fontNameBytes_.clear();
        return;
    }
    // Longer names are cut at 256 bytes, which bounds the memory a missing ';' can take.
    if (fontNameBytes_.size() < 256) fontNameBytes_.append(char(byte));
}

void Reader::fontTableWord(const QByteArray& word, std::optional<int> param) {
    if (word == "f" && param) {
        fontNameBytes_.clear();
        fontBeingRead_ = *param;
        // Once 4096 fonts are known, a new number gets no entry, and with -1 its charset and name
        // are ignored. Numbers already known can still be redefined.
        if (fonts_.size() < 4096 || fonts_.count(*param))
            fonts_[*param];
        else
            fontBeingRead_ = -1;
    } else if (word == "fcharset" && param && fontBeingRead_ >= 0) {
        fonts_[fontBeingRead_].charset = *param;
    }
}

void Reader::colourTableWord(const QByteArray& word, std::optional<int> param) {
    // Out-of-range values are clamped, so \red300 is 255. One component is enough to make a
    // colour, the others stay 0: "\blue255;" is 0x0000FF.
    const int value = std::clamp(param.value_or(0), 0, 255);
    if (word == "red")
        red_ = value, colourComponent_ = true;
    else if (word == "green")
        green_ = value, colourComponent_ = true;
    else if (word == "blue")
        blue_ = value, colourComponent_ = true;
}

void Reader::applyFont(int index) {
    // The bytes before \f belong to the old font and its code page.
    flushBytes();
    state_.font = index;
}

void Reader::endParagraph() {
    flushBytes();
    // Alignment and spacing are read at the end of the paragraph, so the last \qc or \sl before
    // \par counts for all of it. state_ keeps them, and the following paragraphs inherit them
    // until \pard or the end of the group.
    paragraph_.align = state_.align;
    // \sl-400\slmult0 becomes Exact with 400 twips, \sl400\slmult0 AtLeast with 400, and
    // \sl360\slmult1 Multiple with 360, which is one and a half lines.
    if (state_.spacingValue == 0) {
        paragraph_.spacing = Spacing::Single;
        paragraph_.spacingTwips = 0;
    } else if (state_.spacingMultiple) {
        paragraph_.spacing = Spacing::Multiple;
        paragraph_.spacingTwips = std::abs(state_.spacingValue);
    } else {
        paragraph_.spacing = state_.spacingValue < 0 ? Spacing::Exact : Spacing::AtLeast;
        paragraph_.spacingTwips = std::abs(state_.spacingValue);
    }
    document_.paragraphs.append(paragraph_);
    paragraph_ = Paragraph{};
}

// Destinations whose content is not the document's text.
bool skippedDestination(const QByteArray& word) {
    // Compared with a group's opening word. A group that opens with a word not listed here, and
    // without \*, is read as text, so its content shows up in the document.
    static const char* const kSkipped[] = {
        "stylesheet",
        "info",
        "pict",
        "object",
        "header",
        "headerl",
        "headerr",
        "headerf",
        "footer",
        "footerl",
        "footerr",
        "footerf",
        "footnote",
        "fldinst",
        "listtable",
        "listoverridetable",
        "rsidtbl",
        "generator",
        "xmlnstbl",
        "themedata",
        "colorschememapping",
        "latentstyles",
        "datastore",
        "pntext",
        "pn",
        "pntxta",
        "pntxtb",
        "filetbl",
        "revtbl",
        "bkmkstart",
        "bkmkend",
        "author",
        "operator",
        "title",
        "subject",
        "keywords",
        "comment",
        "doccomm",
        "company",
        "buptim",
        "creatim",
        "printim",
        "revtim",
        "nonshppict",
        "shppict",
        "sp",
        "sn",
        "sv",
        "shpinst",
        "txe",
        "mmathPr",
        "userprops",
        "template",
        "annotation",
        "atnid",
        "atnauthor",
        "private",
    };
    for (const char* name : kSkipped)
        if (word == name) return true;
    return false;
}

void Reader::controlWord(const QByteArray& word, std::optional<int> param) {
    // Both flags hold for one token, so they are taken and cleared before any of the returns
    // below.
    const bool startsGroup = groupStart_;
    groupStart_ = false;
    const bool ignorable = ignorableNext_;
    ignorableNext_ = false;

    if (word == "u" && param) {
        // A font name keeps its fallback bytes.
        if (state_.destination != Destination::Text) return;
        flushBytes();
        textChar(QChar(char16_t(uint16_t(*param))));
        skipFallback_ = state_.unicodeSkip;
        return;
    }
    // Any other control word ends the fallback of a \u.
    skipFallback_ = 0;

    if (startsGroup) {
        if (word == "fonttbl") {
            flushBytes();
            // The destination is part of the state, so the group's closing brace switches back by
            // itself.
            state_.destination = Destination::FontTable;
            return;
        }
        if (word == "colortbl") {
            flushBytes();
            state_.destination = Destination::ColourTable;
            return;
        }
        if (ignorable || skippedDestination(word)) {
            flushBytes();
            state_.destination = Destination::Skip;
            return;
        }
    }
    // Outside the text, formatting words stop here: a \b or \par within a style sheet must not
    // touch the document.
    switch (state_.destination) {
        case Destination::FontTable:
            fontTableWord(word, param);
            return;
        case Destination::ColourTable:
            colourTableWord(word, param);
            return;
        case Destination::Skip:
            // The raw bytes after \bin may hold braces or backslashes, so they are jumped over
            // even where the content is dropped anyway. min() keeps pos_ within the input when the
            // count is too large.
            if (word == "bin" && param && *param > 0)
                pos_ = std::min(in_.size(), pos_ + qsizetype(*param));
            return;
        case Destination::Text:
            break;
    }

    // A switch without a number is on: \b means bold and \b0 ends it.
    const int value = param.value_or(1);
    if (word == "ansicpg" && param) {
        // A page without a codec name leaves the previous one in force, 1252 at first.
        if (codecName(*param)) documentCodePage_ = *param;
    } else if (word == "deff" && param) {
        defaultFont_ = *param;
    } else if (word == "par") {
        endParagraph();
    } else if (word == "line") {
        flushBytes();
        textChar(QChar(0x2028));
    } else if (word == "tab") {
        flushBytes();
        textChar(QLatin1Char('\t'));
    } else if (word == "pard") {
        // Resets the paragraph properties alone; bold, font and colour go on until \plain or the
        // end of the group.
        state_.align = Align::Left;
        state_.spacingValue = 0;
        state_.spacingMultiple = false;
    } else if (word == "ql") {
        state_.align = Align::Left;
    } else if (word == "qc") {
        state_.align = Align::Centre;
    } else if (word == "qr") {
        state_.align = Align::Right;
    } else if (word == "qj") {
        state_.align = Align::Justify;
    } else if (word == "sl") {
        state_.spacingValue = param.value_or(0);
    } else if (word == "slmult") {
        state_.spacingMultiple = value != 0;
    } else if (word == "plain") {
        flushBytes();
        state_.format = CharFormat{};
        state_.font = -1;
    } else if (word == "f" && param) {
        applyFont(*param);
    } else if (word == "fs" && param) {
        flushBytes();
        // \fs0 and negative sizes keep the size in force.
        if (*param > 0) state_.format.halfPoints = std::min(*param, 3276);
    } else if (word == "b") {
        flushBytes();
        state_.format.bold = value != 0;
    } else if (word == "i") {
        flushBytes();
        state_.format.italic = value != 0;
    } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" ||
               word == "uldash" || word == "ulth" || word == "ulwave") {
        flushBytes();
        // The underline styles all end up as one flag, and a 0 switches it off.
        state_.format.underline = value != 0;
    } else if (word == "ulnone") {
        flushBytes();
        state_.format.underline = false;
    } else if (word == "cf") {
        flushBytes();
        const int index = param.value_or(0);
        // The number is resolved at once, so the colour table has to come before the text that
        // uses it. Index 0, an unknown index and a blank entry give the automatic colour, with
        // colour set to 0 so that such formats compare equal.
        if (index > 0 && index < colours_.size() && colours_[index]) {
            state_.format.hasColour = true;
            state_.format.colour = *colours_[index];
        } else {
            state_.format.hasColour = false;
            state_.format.colour = 0;
        }
    } else if (word == "uc") {
        // Lasts until the end of the group, like the rest of the state.
        state_.unicodeSkip = std::clamp(param.value_or(1), 0, 16);
    } else if (word == "emdash") {
        flushBytes(), textChar(QChar(0x2014));
    } else if (word == "endash") {
        flushBytes(), textChar(QChar(0x2013));
    } else if (word == "lquote") {
        flushBytes(), textChar(QChar(0x2018));
    } else if (word == "rquote") {
        flushBytes(), textChar(QChar(0x2019));
    } else if (word == "ldblquote") {
        flushBytes(), textChar(QChar(0x201C));
    } else if (word == "rdblquote") {
        flushBytes(), textChar(QChar(0x201D));
    } else if (word == "bullet") {
        flushBytes(), textChar(QChar(0x2022));
    } else if (word == "bin" && param && *param > 0) {
        // Binary data in the text: not ours to show.
        pos_ = std::min(in_.size(), pos_ + qsizetype(*param));
    }
    // Anything else (page layout, languages, styles, ...) is skipped.
}

void Reader::controlSymbol(char c) {
    const bool ignorable = c == '*';
    // \* keeps the group start alive, so in "{\*\name" the word after it still counts as the
    // opening one.
    groupStart_ = groupStart_ && ignorable;
    if (ignorable) {
        ignorableNext_ = true;
        return;
    }
    switch (c) {
        case '\\':
        case '{':
        case '}':
            // Goes the way of a plain byte, so it can also be a fallback character or part of a
            // font name.
            textByte(uint8_t(c));
            break;
        case '~':
            // One symbol is one fallback character, though it does not pass through textByte().
            if (skipFallback_ > 0) {
                --skipFallback_;
                break;
            }
            flushBytes();
            textChar(QChar(0x00A0));
            break;
        case '_':
            if (skipFallback_ > 0) {
                --skipFallback_;
                break;
            }
            flushBytes();
            textChar(QChar(0x2011));
            break;
        // A backslash before a line end means \par. Of a CR LF pair only the CR gets here; run()
        // then skips the bare LF, so a single paragraph ends.
        case '\n':
        case '\r':
            skipFallback_ = 0;
            if (state_.destination == Destination::Text) endParagraph();
            break;
        default:
            break;  // \- optional hyphen, \| and others: nothing to show
    }
}

ReadResult Reader::run() {
    ReadResult result;
    if (in_.size() > kMaxInputBytes) {
        result.error = QStringLiteral("文件超过%1字节").arg(kMaxInputBytes);
        return result;
    }
    if (!in_.startsWith("{\\rtf")) {
        result.error = QStringLiteral("不是RTF文件");
        return result;
    }
    bool closed = false;
    while (pos_ < in_.size() && error_.isEmpty()) {
        const uint8_t c = uint8_t(in_[pos_]);
        if (c == '{') {
            ++pos_;
            // With 200 groups open, the next '{' is refused.
            if (stack_.size() >= kMaxDepth) {
                fail(QStringLiteral("嵌套过深"));
                break;
            }
            flushBytes();
            stack_.append(state_);
            groupStart_ = true;
            ignorableNext_ = false;
            skipFallback_ = 0;
            continue;
        }
        if (c == '}') {
            ++pos_;
            // Before the outer state returns, since these bytes have the inner group's format.
            flushBytes();
            skipFallback_ = 0;
            groupStart_ = false;
            ignorableNext_ = false;
            if (stack_.isEmpty()) {
                fail(QStringLiteral("括号不配对"));
                break;
            }
            // The end of a font entry written without its ';'.
            if (state_.destination == Destination::FontTable &&
                stack_.back().destination == Destination::FontTable && !fontNameBytes_.isEmpty())
                fontTableText(';');
            state_ = stack_.takeLast();
            if (stack_.isEmpty()) {
                closed = true;
                break;  // the document's group is closed: the rest is not RTF
            }
            continue;
        }
        if (c == '\\') {
            ++pos_;
            if (pos_ >= in_.size()) break;
            const char next = in_[pos_];
            if (std::isalpha(uint8_t(next))) {
                const qsizetype start = pos_;
                while (pos_ < in_.size() && std::isalpha(uint8_t(in_[pos_])) && pos_ - start < 32)
                    ++pos_;
                const QByteArray word = in_.mid(start, pos_ - start);
                std::optional<int> param;
                bool negative = false;
                // The minus belongs to the word only if a digit follows; otherwise it is left to
                // be read as text.
                if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
                    std::isdigit(uint8_t(in_[pos_ + 1]))) {
                    negative = true;
                    ++pos_;
                }
                if (pos_ < in_.size() && std::isdigit(uint8_t(in_[pos_]))) {
                    long long value = 0;
                    int digits = 0;
                    while (pos_ < in_.size() && std::isdigit(uint8_t(in_[pos_]))) {
                        // Digits after the tenth are consumed but not added, so value cannot
                        // overflow; 9999999999 is then clamped to 2147483647, which fits an int
                        // with either sign.
                        if (digits++ < 10) value = value * 10 + (in_[pos_] - '0');
                        ++pos_;
                    }
                    value = std::min<long long>(value, 0x7FFFFFFF);
                    param = int(negative ? -value : value);
                }
                // One space ends the word and is not text; a second one is.
                if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
                // pos_ must already be past the word and its space, because \bin moves it on from
                // there.
                controlWord(word, param);
                continue;
            }
            if (next == '\'') {
                groupStart_ = false;
                ++pos_;
                auto hex = [&](qsizetype at) -> int {
                    if (at >= in_.size()) return -1;
                    const char h = in_[at];
                    if (h >= '0' && h <= '9') return h - '0';
                    if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                    if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                    return -1;
                };
                const int high = hex(pos_), low = high < 0 ? -1 : hex(pos_ + 1);
                // A broken escape is dropped with the hex digit it has.
                if (high >= 0) ++pos_;
                if (low < 0) continue;
                ++pos_;
                textByte(uint8_t(high * 16 + low));
                continue;
            }
            ++pos_;
            controlSymbol(next);
            continue;
        }
        ++pos_;
        groupStart_ = false;
        // Bare line ends only lay out the file. They are not text and do not count as fallback.
        if (c == '\r' || c == '\n') continue;
        if (c == '\t') {
            if (skipFallback_ > 0) {
                --skipFallback_;
                continue;
            }
            flushBytes();
            textChar(QLatin1Char('\t'));
            continue;
        }
        if (c < 0x20) continue;
        textByte(c);
    }
    // Checked before closed, which is also false after an error and would hide the real reason.
    if (!error_.isEmpty()) {
        result.error = error_;
        return result;
    }
    if (!closed) {
        result.error = QStringLiteral("文件不完整");
        return result;
    }
    flushBytes();
    // Text after the last \par is a paragraph of its own; an empty rest is
    // only the end of the document.
    if (!paragraph_.runs.isEmpty()) endParagraph();
    result.ok = true;
    result.document = std::move(document_);
    return result;
}

}  // namespace

ReadResult read(const QByteArray& bytes) {
    return Reader(bytes).run();
}

}  // namespace glow::rtf
