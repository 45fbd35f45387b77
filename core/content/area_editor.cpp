/*
 * Loads one area of a sign's program into editable state, redraws its preview after each kind of
 * change and writes the result back. takeCurrentArea() has to succeed first, because load()
 * indexes the record with place_ unchecked; fetchFonts() comes between them, because load() builds
 * the controller lists from that table. The setters change the document, the alignments, the
 * spacing or box_, and the two render methods turn these into preview_. form_ decides which lists,
 * renderer and storage apply. save() checks a copy of the area, then stores record, preview and
 * rich text together.
 */
#include "core/content/area_editor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTextBlock>
#include <algorithm>
#include <array>
#include <cstring>

#include "core/common/decimal.h"
#include "core/common/gbk.h"
#include "core/common/message_service.h"
#include "core/content/area_content.h"
#include "core/content/rich_document.h"
#include "core/content/rtf.h"
#include "core/programs/cpro.h"
#include "core/programs/sign_table.h"
#include "core/programs/tree_editor.h"

namespace glow {

namespace editor_text {
QString widthNotMultipleOf8() {
    return QStringLiteral("节目宽必须为8的倍数");
}
QString twoPlanesTooBig() {
    return QStringLiteral("节目宽高不能大于系统定义");
}
QString onePlaneTooBig() {
    return QStringLiteral("区域宽高不能大于系统定义");
}
QString noControllerFont() {
    return QStringLiteral("没有可用的控制卡字库（获取字库列表失败），字库形式的内容不能保存");
}
// The first arg() fills both %1 places with the same side length. The path goes in last, so a
// percent sign in a file name is not taken for a placeholder.
QString notABitmap(const QString& path) {
    return QStringLiteral("只能使用BMP位图文件（最大%1×%1像素）：%2")
        .arg(kMaxPreviewSide)
        .arg(QDir::toNativeSeparators(path));
}
// Both texts go in through one arg() call, so a "%2" inside the path is not replaced by the
// reason.
QString rtfDamaged(const QString& path, const QString& reason) {
    return QStringLiteral("富文本文件已损坏，未载入：%1\n%2")
        .arg(QDir::toNativeSeparators(path), reason);
}
QString badNumber(const QByteArray& text) {
    return conversionErrorText(QString(), fromGbk(text));
}
}  // namespace editor_text

namespace {

// "宋体" first, as the files written on Windows name it; the PC draws with
// the Chinese font it has when it lacks that one.
QStringList boxFamilies() {
    return familiesWithFallback(QStringLiteral("宋体"));
}

// A cursor on the document: the selection when no form is attached.
class CursorSelection : public TextSelection {
public:
    // The cursor starts at the beginning of the document with nothing selected.
    explicit CursorSelection(QTextDocument& document) : cursor_(&document) {}
    QTextCharFormat charFormat() const override { return cursor_.charFormat(); }
    void mergeCharFormat(const QTextCharFormat& modifier) override {
        cursor_.mergeCharFormat(modifier);
    }
    void mergeBlockFormat(const QTextBlockFormat& modifier) override {
        cursor_.mergeBlockFormat(modifier);
    }
    QTextCursor& cursor() { return cursor_; }

private:
    QTextCursor cursor_;
};

// For values from 0 up: 61 gives 68 / 8 = 8, so 64; 64 stays 64 and 0 stays 0.
int roundUpTo8(int value) {
    return (value + 7) / 8 * 8;
}

// Takes the stored value 0, 1 or 2; a value outside that range falls back to left.
Qt::Alignment alignmentOf(int horizontal) {
    switch (horizontal) {
        case 1:
            return Qt::AlignHCenter;
        case 2:
            return Qt::AlignRight;
        default:
            return Qt::AlignLeft;
    }
}

}  // namespace

// ---------------------------------------------------------------- lists

QStringList AreaEditor::typeItems() {
    return {QStringLiteral("字库形式"), QStringLiteral("点阵形式"), QStringLiteral("图片形式"),
            QStringLiteral("时间形式")};
}

QStringList AreaEditor::charsetItems() {
    return {QStringLiteral("中文 GB2312"), QStringLiteral("西欧语言")};
}

// Sizes in points: 6 to 12 by one, 14 to 28 by two, then five large ones. fillDotLists() looks up
// "9" here, which is at index 3.
QStringList AreaEditor::dotSizeItems() {
    QStringList items;
    for (int size = 6; size <= 12; ++size) items << QString::number(size);
    for (int size = 14; size <= 28; size += 2) items << QString::number(size);
    for (int size : {36, 48, 72, 78, 100}) items << QString::number(size);
    return items;
}

QString AreaEditor::sizeItem(int size) {
    return QStringLiteral("%1*%1").arg(size);
}

// The document margin is 0 so that no border of Qt's own is added around the text. Until
// setSelection() is called, formats go to a cursor on this document, so selection_ is usable from
// the start.
AreaEditor::AreaEditor(DeskContext& context, const DeskServices& services)
    : context_(context), services_(services), document_(std::make_unique<QTextDocument>()) {
    document_->setDocumentMargin(0);
    QFont font;
    font.setFamilies(boxFamilies());
    font.setPointSize(9);
    document_->setDefaultFont(font);
    ownSelection_ = std::make_unique<CursorSelection>(*document_);
    selection_ = ownSelection_.get();
}

AreaEditor::~AreaEditor() = default;

void AreaEditor::inform(const QString& text) {
    services_.messages.inform(messageParent_, text);
}

QString AreaEditor::pictureHint() const {
    return form_ == kClockForm ? QStringLiteral("时间") : QStringLiteral("图片");
}

QString AreaEditor::statusSize() const {
    return QStringLiteral("宽:%1 高:%2").arg(box_.width()).arg(box_.height());
}

QTextCharFormat AreaEditor::baseFormat() const {
    QTextCharFormat format;
    format.setFontFamilies(boxFamilies());
    format.setFontPointSize(9);
    format.setForeground(QColor::fromRgb(kTextRed));
    return format;
}

// The result may be partial: a family without a chosen size gives a name and size 0.
// charsPerLine() and lineLimit() read size 0 as "no limit", and save() refuses it. In the dot
// matrix form the same indexes point into the PC's lists, so the result means something only in
// the font and clock forms.
ControllerFont AreaEditor::selectedControllerFont() const {
    ControllerFont font;
    if (fontIndex_ < 0 || fontIndex_ >= fonts_.families().size()) return font;
    const auto& family = fonts_.families()[fontIndex_];
    font.name = family.name;
    if (sizeIndex_ >= 0 && sizeIndex_ < family.sizes.size()) font.size = family.sizes[sizeIndex_];
    return font;
}

// ---------------------------------------------------------------- opening

bool AreaEditor::takeCurrentArea() {
    const int sign = context_.state.device, program = context_.state.program,
              area = context_.state.area;
    // Each index is checked before it is used to reach the next level: sign, then program, then
    // area.
    if (!SignTable::validSign(sign)) return false;
    const SignRecord& record = context_.signs.record(sign);
    if (program < 0 || program >= usedPrograms(record)) return false;
    if (area < 0 || area >= usedAreas(record.programs[program])) return false;
    // Set only when all three checks passed; after a false result the earlier place is still held.
    place_ = {sign, program, area};
    return true;
}

// The table alone changes here. The item lists and indexes follow when changeType() fills them,
// which load() does.
int32_t AreaEditor::fetchFonts() {
    fonts_.clear();
    const FontListFetch fetch = fetchFontList(context_.routes, place_.sign);
    if (fetch.ok()) fonts_.merge(fetch.list.entries);
    return fetch.result;
}

// The order matters: alignments and spacing are read before anything is drawn, the lists are
// filled before loadContent() picks a font from them, and box_ is set before the content is
// rendered or fitted into it.
void AreaEditor::load() {
    const AreaRecord& area =
        context_.signs.record(place_.sign).programs[place_.program].areas[place_.area];
    document_->clear();
    statusMarkup_.clear();
    horizontal_ = area.horizontalAlignment();
    vertical_ = area.verticalAlignment();
    spacing_ = area.lineSpacing();
    QTextBlockFormat paragraph;
    paragraph.setAlignment(alignmentOf(horizontal_));
    QTextCursor(document_.get()).setBlockFormat(paragraph);

    int type = area.contentType;
    // Forms count from 0 and stored types from 1, so type 2 gives index 1, the dot matrix form.
    // Both clock types share one form. An index out of range opens as the font form.
    int index = type == kClockOther ? kClockForm : type - 1;
    if (index < kFontForm || index > kClockForm) index = kFontForm;
    // With byUser false the clock dialog stays closed, and a dot matrix area is not rendered
    // before its text is loaded.
    changeType(index, false);

    // Gives the still empty paragraph the base format, so text typed into an area without content
    // starts in the right font and colour.
    QTextCursor(document_.get()).setBlockCharFormat(baseFormat());
    // The box opens at the area's size when the area was sized since its
    // content was saved: a save then fits the area (the operator may still
    // change it). An area of no size keeps its content's.
    const bool areaSized = area.width != 0 && area.height != 0;
    // An area of 64 by 32 whose content was saved at 80 by 16 opens at 64 by 32. If either side of
    // the area is 0, both sides come from the content: 80 by 16.
    box_ = QSize(std::min<int>(areaSized ? area.width : area.contentWidth, kMaxPreviewSide),
                 std::min<int>(areaSized ? area.height : area.contentHeight, kMaxPreviewSide));
    // This black picture is what remains when loadContent() finds nothing to draw.
    preview_ = blackPicture(box_.width(), box_.height());
    loadContent(area);
}

// Chooses by the stored content type, not by form_: an unknown type opens in the font form but
// loads no content and leaves the box black.
void AreaEditor::loadContent(const AreaRecord& area) {
    const QByteArray markupBytes = markup::fromContent(area.content, usedContent(area).size());
    switch (area.contentType) {
        case kFontText: {
            // Without content the first controller font and its first size stay selected.
            if (area.contentLength == 0) break;
            const markup::Parsed parsed = markup::parse(markupBytes);
            // The font is selected before the text is rendered, because renderControllerFont()
            // reads the selection.
            selectControllerFont(parsed.fontName, parsed.sizeText);
            fillFromMarkup(*document_, parsed.lines, baseFormat());
            // load() aligned just the one paragraph of the empty document; this aligns all the
            // paragraphs now filled in.
            QTextBlockFormat paragraph;
            paragraph.setAlignment(alignmentOf(horizontal_));
            wholeDocument().mergeBlockFormat(paragraph);
            renderControllerFont();
            // Reported last, so the area is already loaded and drawn when the message appears.
            if (parsed.badNumber)
                services_.messages.error(messageParent_, editor_text::badNumber(*parsed.badNumber));
            break;
        }
        // The rich text file is the editable source. If it is absent, cannot be opened or is
        // refused by the reader, the text stays empty and the saved preview picture is shown
        // instead.
        case kDotText: {
            const QString path = context_.store.rtfPath(place_.sign, place_.program, place_.area);
            QFile file(path);
            if (file.exists() && file.open(QIODevice::ReadOnly)) {
                // Reading one byte past the limit lets a file that is too long show as such,
                // instead of being cut to a length that looks allowed.
                const rtf::ReadResult read = rtf::read(file.read(rtf::kMaxInputBytes + 1));
                if (read.ok) {
                    fromRtf(read.document, *document_);
                    selectDotFontOfText();
                    renderDotMatrix();
                    break;
                }
                inform(editor_text::rtfDamaged(path, read.error));
            }
            document_->clear();
            loadPreviewFile();
            break;
        }
        case kPicture:
            document_->clear();
            loadPreviewFile();
            break;
        case kClock:
        // The font named in the markup is selected first, because the clock preview is drawn with
        // the selected controller font. With no clock dialog attached the box stays black.
        case kClockOther: {
            document_->clear();
            const markup::Prefix prefix = markup::prefixOf(markupBytes);
            if (prefix.present) selectControllerFont(prefix.fontName, prefix.sizeText);
            if (clock_) clock_->loadAndApply();
            break;
        }
        default:
            break;
    }
}

// A missing or unreadable picture leaves preview_ as it was, which during load() is the black box.
void AreaEditor::loadPreviewFile() {
    QImage picture(context_.store.shapePath(place_.sign, place_.program, place_.area));
    if (!picture.isNull()) preview_ = fitToBox(picture);
}

// Cuts or pads at the right and bottom and does not scale. With a box of 64 by 32, a picture of 80
// by 16 gives its first 64 columns on 16 rows, and the lower 16 rows stay black.
QImage AreaEditor::fitToBox(const QImage& picture) const {
    QImage fitted = blackPicture(box_.width(), box_.height());
    if (fitted.isNull() || picture.isNull()) return fitted;
    // The row copy below moves four bytes for each pixel, so the source must have 32-bit pixels,
    // as must the picture from blackPicture().
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    const int rows = std::min(source.height(), fitted.height());
    const int columns = std::min(source.width(), fitted.width());
    for (int y = 0; y < rows; ++y)
        std::memcpy(fitted.scanLine(y), source.constScanLine(y), size_t(columns) * sizeof(QRgb));
    return fitted;
}

// Falls back in steps: an unknown family keeps the current selection, while a known family with an
// unknown or unreadable size keeps that family's first size.
void AreaEditor::selectControllerFont(const QByteArray& name, const QByteArray& sizeText) {
    const int family = fonts_.find(name);
    if (family < 0) return;
    fontIndex_ = family;
    fillSizes();
    bool ok = false;
    const int size = sizeText.toInt(&ok);
    if (!ok) return;
    const int at = int(fonts_.families()[family].sizes.indexOf(size));
    if (at >= 0) sizeIndex_ = at;
}

// ---------------------------------------------------------------- lists

void AreaEditor::fillControllerLists() {
    fontsAreController_ = true;
    fontItems_.clear();
    // Items are added in the order of the table, so fontIndex_ is valid for both fontItems_ and
    // fonts_.families().
    for (const auto& family : fonts_.families()) fontItems_ << fromGbk(family.name);
    fontIndex_ = fontItems_.isEmpty() ? -1 : 0;
    fillSizes();
}

// Has to follow each change of fontIndex_ in the controller forms, as the old sizeIndex_ belongs
// to another family. It selects the first size, or -1 and an empty text when there is none.
void AreaEditor::fillSizes() {
    sizeItems_.clear();
    if (fontIndex_ >= 0 && fontIndex_ < fonts_.families().size())
        for (int size : fonts_.families()[fontIndex_].sizes) sizeItems_ << sizeItem(size);
    sizeIndex_ = sizeItems_.isEmpty() ? -1 : 0;
    sizeText_ = sizeIndex_ >= 0 ? sizeItems_[0] : QString();
}

QStringList AreaEditor::pcFontFamilies() {
    // Qt adds these generic names for fontconfig's default families; they
    // are no font of their own.
    static const QStringList generic = {QStringLiteral("Serif"), QStringLiteral("Sans Serif"),
                                        QStringLiteral("Monospace")};
    QStringList families;
    for (const QString& family : QFontDatabase::families())
        if (QFontDatabase::isScalable(family) && !QFontDatabase::isPrivateFamily(family) &&
            !generic.contains(family))
            families << family;
    return families;
}

void AreaEditor::selectDotFontOfText() {
    if (document_->isEmpty()) return;
    QTextCursor first(document_.get());
    // A cursor reports the format of the character before it, so it must step over the first
    // character to read that character's format.
    first.movePosition(QTextCursor::NextCharacter);
    const QTextCharFormat format = first.charFormat();
    // Text may carry a list of families or the older single family name; the single one is used
    // when the list is empty.
    QStringList names = format.fontFamilies().toStringList();
    if (names.isEmpty() && !format.fontFamily().isEmpty()) names << format.fontFamily();
    for (const QString& name : names) {
        // The list may call the font by another of its names (a file written
        // on a PC in another language): the family the name resolves to.
        int at = int(fontItems_.indexOf(name));
        if (at < 0) at = int(fontItems_.indexOf(QFontInfo(QFont(name)).family()));
        if (at >= 0) {
            fontIndex_ = at;
            break;
        }
    }
    const double points = format.fontPointSize();
    if (points > 0) {
        // A size outside the list is still shown: 10.5 points gives the text "10.5" with index -1.
        // When the text sets no point size, the default of 9 stays.
        sizeText_ = QString::number(points);
        sizeIndex_ = int(sizeItems_.indexOf(sizeText_));
    }
}

void AreaEditor::fillDotLists() {
    fontsAreController_ = false;
    sizeItems_ = dotSizeItems();
    sizeIndex_ = int(sizeItems_.indexOf(QStringLiteral("9")));
    sizeText_ = QStringLiteral("9");
    fontItems_ = pcFontFamilies();
    // "宋体" when the PC has it, else the Chinese font the box draws with.
    fontIndex_ = int(fontItems_.indexOf(QStringLiteral("宋体")));
    if (fontIndex_ < 0) fontIndex_ = int(fontItems_.indexOf(drawingFamily(QByteArray())));
    // The index stays -1 only when the PC offers no usable family at all.
    if (fontIndex_ < 0 && !fontItems_.isEmpty()) fontIndex_ = 0;
}

// ---------------------------------------------------------------- type, font, size

void AreaEditor::changeType(int index, bool byUser) {
    // While the clock dialog is open the form must not change, since the dialog draws its preview
    // through this editor.
    if (clock_ && clock_->onScreen()) return;
    if (index < kFontForm || index > kClockForm) return;
    form_ = index;
    switch (form_) {
        case kFontForm:
            fillControllerLists();
            renderControllerFont();
            break;
        case kDotForm:
            fillDotLists();
            // During load() the text is not there yet; loadContent() renders once it is.
            if (byUser) renderDotMatrix();
            break;
        // No lists to fill and nothing to render: the preview so far stays until a picture is
        // loaded.
        case kPictureForm:
            break;
        case kClockForm:
            fillControllerLists();
            if (byUser && clock_) clock_->showDialog();
            break;
    }
}

// In the controller forms the new family brings its own sizes, so the size list is rebuilt before
// the render that reads it. The clock form changes its lists only; text and preview stay.
void AreaEditor::changeFont(int index) {
    if (index < 0 || index >= fontItems_.size()) return;
    fontIndex_ = index;
    if (form_ == kFontForm || form_ == kClockForm) fillSizes();
    if (form_ == kDotForm || form_ == kFontForm) {
        QTextCharFormat modifier;
        modifier.setFontFamilies(QStringList{fontItems_[index]});
        applyCharFormat(modifier);
    }
    if (form_ == kDotForm) renderDotMatrix();
    if (form_ == kFontForm) renderControllerFont();
}

void AreaEditor::changeSize(int index, const QString& text) {
    // The dot matrix size can be typed, so the text decides and the index is looked up from it.
    // Text that is not a number, or is not above 0, or is above 1638, stays in sizeText_ but
    // leaves the document unchanged.
    if (form_ == kDotForm) {
        sizeText_ = text;
        sizeIndex_ = int(sizeItems_.indexOf(text));
        bool ok = false;
        const double points = text.trimmed().toDouble(&ok);
        if (text.trimmed().isEmpty() || !ok || points <= 0 || points > 1638) return;
        QTextCharFormat modifier;
        modifier.setFontPointSize(points);
        applyCharFormat(modifier);
        renderDotMatrix();
        return;
    }
    if (index < 0 || index >= sizeItems_.size()) return;
    sizeIndex_ = index;
    sizeText_ = sizeItems_[index];
    if (form_ != kFontForm) return;
    // Runs after sizeIndex_ is set, because both limits follow from the new size. In a box of 64
    // by 32, going from 16 to 32 cuts each line from 8 bytes to 4 and the text from two lines to
    // one.
    cutAllLines();
    trimLines();
    QTextCharFormat modifier;
    // The document's point size follows the position in the list, not the controller size: the
    // first entry gives 9 points, the fourth 12. The preview takes its size from
    // selectedControllerFont().
    modifier.setFontPointSize(index + 9);
    applyCharFormat(modifier);
    renderControllerFont();
}

// ---------------------------------------------------------------- typing

int AreaEditor::charsPerLine() const {
    const int size = selectedControllerFont().size;
    // Whole characters only: width 64 with size 16 gives 4. A box narrower than the size gives 0,
    // which allows no text and is not the same as -1, no limit.
    return size > 0 ? box_.width() / size : -1;
}

int AreaEditor::lineLimit() const {
    const int size = selectedControllerFont().size;
    // Counted like charsPerLine(): height 40 with size 16 gives 2 lines, -1 means no limit, and 0
    // makes trimLines() remove all the text.
    return size > 0 ? box_.height() / size : -1;
}

bool AreaEditor::acceptsKey(bool enter, int line) const {
    switch (form_) {
        case kDotForm:
            return true;
        case kFontForm: {
            const int limit = lineLimit();
            if (limit < 0) return true;
            return enter ? line < limit - 1 : line < limit;
        }
        default:
            return false;
    }
}

void AreaEditor::textEdited(int line) {
    if (form_ == kDotForm) {
        renderDotMatrix();
        return;
    }
    if (form_ != kFontForm) return;
    // The text is cut to what the box holds before it is rendered, so the preview shows what the
    // document keeps.
    cutLine(line);
    trimLines();
    renderControllerFont();
}

void AreaEditor::cutLine(int line) {
    const int chars = charsPerLine();
    if (chars < 0) return;
    // The limit is in GBK bytes, two for each full-width character and one for an ASCII letter.
    // With 4 characters the limit is 8: three Chinese characters and one letter make 7, so another
    // letter fits, but another Chinese character would make 9 and is cut whole.
    const int maxBytes = chars * 2;
    const QTextBlock block = document_->findBlockByNumber(line);
    if (!block.isValid()) return;
    const QString text = block.text();
    int bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The two halves of a surrogate pair are converted and counted together; a cut between
        // them would leave broken text.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
        const int length = int(toGbk(pair ? text.mid(i, 2) : QString(text[i])).size());
        if (bytes + length > maxBytes) {
            QTextCursor cut(document_.get());
            cut.setPosition(block.position() + int(i));
            // The block's length includes its paragraph separator. Stopping one short keeps the
            // separator, so the next line is not joined to this one.
            cut.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
            cut.removeSelectedText();
            return;
        }
        bytes += length;
        if (pair) ++i;
    }
}

// cutLine() removes text inside a paragraph and no separators, so the number of lines stays the
// same during the loop.
void AreaEditor::cutAllLines() {
    for (int line = 0; line < document_->blockCount(); ++line) cutLine(line);
}

void AreaEditor::trimLines() {
    const int limit = lineLimit();
    if (limit < 0 || document_->blockCount() <= limit) return;
    QTextCursor cut(document_.get());
    // The cut starts at the end of the last line kept, so the separator after it goes too and no
    // empty line is left. With a limit of 0 the cursor stays at the start and everything is
    // removed.
    if (limit > 0) {
        const QTextBlock last = document_->findBlockByNumber(limit - 1);
        cut.setPosition(last.position() + last.length() - 1);
    }
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
}

// ---------------------------------------------------------------- formats

QTextCursor AreaEditor::wholeDocument() {
    QTextCursor all(document_.get());
    all.select(QTextCursor::Document);
    return all;
}

void AreaEditor::applyCharFormat(const QTextCharFormat& modifier) {
    selection_->mergeCharFormat(modifier);
}

// The new state is the opposite of the format where the selection starts, so a mixed selection
// becomes uniform. Weights from DemiBold up count as bold and switch to normal.
void AreaEditor::toggleStyle(Style style) {
    if (form_ != kDotForm) return;
    const QTextCharFormat current = selection_->charFormat();
    QTextCharFormat modifier;
    switch (style) {
        case Style::Bold:
            modifier.setFontWeight(current.fontWeight() >= QFont::DemiBold ? QFont::Normal
                                                                           : QFont::Bold);
            break;
        case Style::Italic:
            modifier.setFontItalic(!current.fontItalic());
            break;
        case Style::Underline:
            modifier.setFontUnderline(!current.fontUnderline());
            break;
    }
    applyCharFormat(modifier);
    renderDotMatrix();
}

void AreaEditor::setColour(QRgb colour) {
    QTextCharFormat modifier;
    modifier.setForeground(QColor::fromRgb(colour));
    applyCharFormat(modifier);
    if (form_ == kDotForm) renderDotMatrix();
    // The preview of text in the controller's font shows the new colour too.
    if (form_ == kFontForm) renderControllerFont();
}

void AreaEditor::setHorizontal(int value) {
    // Kept to 0 to 2, as save() gives this value two bits of the layout byte.
    horizontal_ = std::clamp(value, 0, 2);
    QTextBlockFormat modifier;
    modifier.setAlignment(alignmentOf(horizontal_));
    if (form_ == kFontForm || form_ == kClockForm) {
        // All of the text, leaving the operator's cursor where it was: a
        // selection of everything would be replaced by the next key.
        wholeDocument().mergeBlockFormat(modifier);
    } else {
        selection_->mergeBlockFormat(modifier);
    }
    if (form_ == kDotForm) renderDotMatrix();
    if (form_ == kFontForm || form_ == kClockForm) renderControllerFont();
}

void AreaEditor::setVertical(int value) {
    // The range must fit two bits of the layout byte. Forms other than dot matrix shift what is
    // already drawn; a picture has no text to be rendered from again.
    vertical_ = std::clamp(value, 0, 2);
    if (form_ == kDotForm)
        renderDotMatrix();
    else
        preview_ = alignBand(preview_, vertical_);
}

// The spacing counts points, as 20 twips make one: a spacing of 12 is 240 twips, an exact line
// height rather than a gap added between lines. It is set on every paragraph, whatever is
// selected.
void AreaEditor::applyExactSpacing() {
    QTextBlockFormat modifier;
    // Spacing 0 is single spacing: an exact height of nothing would stack
    // every line on the first.
    if (spacing_ == 0)
        modifier.setLineHeight(0, QTextBlockFormat::SingleHeight);
    else
        modifier.setLineHeight(twipsToPixels(spacing_ * 20), QTextBlockFormat::FixedHeight);
    wholeDocument().mergeBlockFormat(modifier);
}

void AreaEditor::setSpacing(int value) {
    // The limit of 15 fits the four bits that save() has for the spacing. The dot matrix form
    // writes it into the paragraphs, while the controller renderer is handed the number.
    spacing_ = std::clamp(value, 0, kMaxSpacing);
    switch (form_) {
        case kDotForm:
            applyExactSpacing();
            renderDotMatrix();
            break;
        case kFontForm:
        case kClockForm:
            renderControllerFont();
            break;
        default:
            break;  // a picture keeps its pixels
    }
}

// ---------------------------------------------------------------- box size

void AreaEditor::typeBoxSize(QSize size) {
    // Any width is taken here, even 0 or one that is no multiple of 8, since the operator may
    // still be typing; save() checks it. The black picture replaces the old preview, and only the
    // text forms draw on it again.
    box_ = QSize(std::clamp(size.width(), 0, kMaxPreviewSide),
                 std::clamp(size.height(), 0, kMaxPreviewSide));
    preview_ = blackPicture(box_.width(), box_.height());
    if (form_ == kDotForm) renderDotMatrix();
    if (form_ == kFontForm || form_ == kClockForm) renderControllerFont();
}

void AreaEditor::finishDrag(QSize size) {
    if (!dragAllowed()) return;
    const QImage before = preview_;
    // A width of 61 becomes 64, and 0 or less becomes 8. The height is not rounded, only kept to
    // at least 1.
    box_ = QSize(std::clamp(roundUpTo8(std::max(size.width(), 1)), 8, kMaxPreviewSide),
                 std::clamp(size.height(), 1, kMaxPreviewSide));
    switch (form_) {
        case kDotForm:
            renderDotMatrix();
            break;
        case kFontForm:
            renderControllerFont();
            break;
        default:
            // The picture form has no source but its pixels, so the earlier preview is cut or
            // padded to the new box.
            preview_ = fitToBox(before);
            break;
    }
}

bool AreaEditor::loadPicture(const QString& path) {
    QImage picture;
    // Naming the format makes Qt read the file as BMP whatever its extension. The picture goes
    // into a local variable, so a refused file leaves box and preview unchanged.
    if (!picture.load(path, "BMP") || picture.width() > kMaxPreviewSide ||
        picture.height() > kMaxPreviewSide) {
        inform(editor_text::notABitmap(path));
        return false;
    }
    // The box takes the picture's size, its width raised to a multiple of 8
    // with black columns: the pixels stay as drawn.
    box_ = QSize(roundUpTo8(picture.width()), picture.height());
    // fitToBox() reads box_, so the new size has to be set before this.
    preview_ = fitToBox(picture);
    document_->clear();
    return true;
}

// ---------------------------------------------------------------- rendering

void AreaEditor::renderDotMatrix() {
    // The glow:: prefix is needed: without it the name would mean this member itself, which takes
    // no arguments.
    preview_ = glow::renderDotMatrix(*document_, box_, vertical_);
}

void AreaEditor::renderControllerFont() {
    preview_ = glow::renderControllerFont(markupLines(*document_), selectedControllerFont(),
                                          {spacing_, horizontal_, vertical_}, box_);
}

// Replaces the document, so the text shown is the dialog's and not something typed here. save()
// stores the preview drawn here as it is, because it does not render again in the clock form.
void AreaEditor::showClockPreview(const QString& text, QRgb colour, const QString& markup) {
    QTextCharFormat format = baseFormat();
    format.setForeground(QColor::fromRgb(colour));
    document_->clear();
    QTextCursor cursor(document_.get());
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cursor.insertText(lines, format);
    statusMarkup_ = markup;
    renderControllerFont();
}

// ---------------------------------------------------------------- save

bool AreaEditor::save() {
    // Comes first because a typed width may be any number.
    if (box_.width() % 8 != 0) {
        inform(editor_text::widthNotMultipleOf8());
        return false;
    }
    const SignRecord& record = context_.signs.record(place_.sign);
    // The sign may have lost the program or area since load(), and the record is indexed by both
    // just below.
    if (place_.program >= usedPrograms(record) ||
        place_.area >= usedAreas(record.programs[place_.program]))
        return false;

    // Everything goes into a copy first: the area changes only when the
    // whole save passes its checks.
    auto next = std::make_unique<AreaRecord>(record.programs[place_.program].areas[place_.area]);
    // The clock form keeps the type already in the area, because two stored types share that form
    // and form_ cannot tell them apart.
    if (form_ != kClockForm) next->contentType = uint8_t(form_ + 1);
    next->number = uint8_t(place_.area + 1);
    next->contentWidth = uint16_t(box_.width());
    next->contentHeight = uint16_t(box_.height());
    // Bits 0 and 1 hold the horizontal alignment, 2 and 3 the vertical, 4 to 7 the spacing: 1, 2
    // and 3 give 1 + 8 + 48 = 57. The ranges kept by the setters stop one value from running into
    // the next.
    next->layout = uint8_t(horizontal_ | vertical_ << 2 | spacing_ << 4);

    QImage picture;
    uint8_t mode = next->colourMode;
    QByteArray markupBytes;
    // Each form produces the picture to store and the colour mode. The mode comes from the markup
    // in the font form and from the pixels in the dot matrix and picture forms; the clock form
    // keeps the area's own.
    switch (form_) {
        case kFontForm: {
            const ControllerFont font = selectedControllerFont();
            if (font.name.isEmpty() || font.size <= 0) {
                inform(editor_text::noControllerFont());
                return false;
            }
            const markup::Built built =
                markup::build(markupLines(*document_), font.name, font.size);
            if (!built.ok()) {
                inform(markup::limitMessage(built));
                return false;
            }
            markupBytes = built.bytes;
            mode = markup::colourMode(markupBytes);
            // Rendered once more so that the stored picture belongs to the same text, font and box
            // as the markup just built.
            renderControllerFont();
            picture = preview_;
            break;
        }
        case kDotForm:
            renderDotMatrix();
            picture = preview_;
            mode = pictureColourMode(picture);
            break;
        case kPictureForm:
            picture = fitToBox(preview_);
            mode = pictureColourMode(picture);
            break;
        case kClockForm:
            picture = preview_;
            break;
    }

    // Has to follow the switch above, since the capacity depends on the colour mode as well as the
    // size. An empty text means the size is accepted.
    const QString capacity = capacityRefusal(box_.width(), box_.height(), mode);
    if (!capacity.isEmpty()) {
        inform(capacity);
        return false;
    }

    switch (form_) {
        case kFontForm:
            // Clears the whole field first, so no bytes of a longer earlier text remain behind the
            // new ones. The copy that follows relies on built.ok() for a length that fits.
            std::fill(std::begin(next->content), std::end(next->content), 0);
            std::memcpy(next->content, markupBytes.constData(), size_t(markupBytes.size()));
            next->contentLength = uint16_t(markupBytes.size());
            next->colourMode = mode;
            statusMarkup_ = fromGbk(markupBytes);
            break;
        case kDotForm:
        case kPictureForm:
            // The checks above keep the conversion from refusing.
            if (!storePlanes(picture, *next)) return false;
            break;
        // The clock markup stays as copied from the area; here only the number, size, layout and
        // preview are new.
        case kClockForm:
            break;
    }

    // The target is fixed here, so a later change of place_ does not move the write.
    const AreaPlace place = place_;
    const QByteArray rich = form_ == kDotForm ? rtf::write(toRtf(*document_)) : QByteArray();
    bool written = false;
    // The record, the preview and the rich text change as one step of undo.
    // The preview and the rich text follow set.dat, under the sign's lock;
    // the area must still be there when another program changed the sign.
    auto store = [&](EditPlace&) {
        const StoreResult result =
            runAsking(context_.store, services_.messages, messageParent_, place.sign, [&] {
                // An attached writer takes over the whole change: record, preview and rich text.
                if (writer_) return writer_(place, *next, picture, rich);
                // The first function changes the record and can still refuse; the second writes
                // the files that go with it.
                return context_.store.modify(
                    place.sign,
                    [&](SignRecord& r) {
                        // Checked again on the record handed in here, which may differ from the
                        // one read at the start of save().
                        if (place.program >= usedPrograms(r) ||
                            place.area >= usedAreas(r.programs[place.program]))
                            return StoreResult::refused(QStringLiteral("没有这个区域"));
                        r.programs[place.program].areas[place.area] = *next;
                        return StoreResult::done();
                    },
                    [&] {
                        FileStatus status = context_.store.writePreview(place.sign, place.program,
                                                                        place.area, picture);
                        // The rich text is written only after the preview succeeded, and only for
                        // the dot matrix form, the one whose text is loaded from that file.
                        if (status && form_ == kDotForm)
                            status = context_.store.writeRtf(place.sign, place.program,
                                                             place.area, rich);
                        return status;
                    });
            });
        // The result leaves the closure through this variable, so save() returns true only if the
        // store ran and succeeded.
        written = result.ok();
        return written;
    };
    EditPlace at{place.program, place.area};
    if (history_ != nullptr)
        history_->record(place.sign, EditScope::program(place.program), undoLabel(), at, store);
    else
        store(at);
    if (saved_) saved_(place);
    return written;
}

}  // namespace glow
