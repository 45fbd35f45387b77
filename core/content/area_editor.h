// What the area editor does, without a window: it loads the current area of
// the current program of the current device into its state (content type,
// font and size lists, alignments, line spacing, the text, the box size and
// the preview picture), changes that state as the dialog's controls ask, and
// stores it into the area on save. TEditWordForm shows the state and passes
// the operator's actions in.
//
// Character and paragraph formats go to "the selected text" through a
// TextSelection: the form's text box, or a cursor on the document when no
// form is attached.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <functional>
#include <memory>

#include "core/common/desk_context.h"
#include "core/common/services.h"
#include "core/content/markup.h"
#include "core/content/renderers.h"
#include "core/device/controller_fonts.h"
#include "core/programs/cpro.h"
#include "core/programs/preview.h"
#include "core/programs/undo_history.h"

class QWidget;

namespace glow {

class MessageService;

// Texts of the editor's messages.
namespace editor_text {
QString widthNotMultipleOf8();  // "节目宽必须为8的倍数"
QString twoPlanesTooBig();      // "节目宽高不能大于系统定义"
QString onePlaneTooBig();       // "区域宽高不能大于系统定义"
QString noControllerFont();
QString notABitmap(const QString& path);
QString rtfDamaged(const QString& path, const QString& reason);
QString badNumber(const QByteArray& text);
}  // namespace editor_text

// The selected text of the box.
class TextSelection {
public:
    virtual ~TextSelection() = default;
    // The format where the selection starts (or at the cursor).
    virtual QTextCharFormat charFormat() const = 0;
    // Applies to the selected characters, or to what is typed next when
    // nothing is selected.
    virtual void mergeCharFormat(const QTextCharFormat& modifier) = 0;
    // Applies to the paragraphs the selection touches.
    virtual void mergeBlockFormat(const QTextBlockFormat& modifier) = 0;
};

// The clock dialog, for "时间形式" (built beside the editor).
class ClockFormat {
public:
    virtual ~ClockFormat() = default;
    virtual bool onScreen() const = 0;
    // Shows the dialog modally.
    virtual void showDialog() = 0;
    // Reads the current area's clock markup into the dialog and applies it
    // without showing: the area's markup and the editor's preview are rebuilt.
    virtual void loadAndApply() = 0;
};

class AreaEditor {
public:
    enum Form { kFontForm = 0, kDotForm = 1, kPictureForm = 2, kClockForm = 3 };
    enum class Style { Bold, Italic, Underline };

    static constexpr int kMaxSpacing = 15;

    // Items of the type list, the character set list and the dot-matrix size list.
    static QStringList typeItems();
    static QStringList charsetItems();
    static QStringList dotSizeItems();
    // A controller size as the size list shows it: 16 -> "16*16".
    static QString sizeItem(int size);
    // The PC's scalable font families for "点阵形式", without the generic
    // names Qt adds ("Sans Serif", ...): by their Chinese names where the
    // font has one and the application runs in Chinese.
    static QStringList pcFontFamilies();

    AreaEditor(DeskContext& context, const DeskServices& services);
    ~AreaEditor();

    void setMessageParent(QWidget* parent) { messageParent_ = parent; }
    void setSelection(TextSelection* selection) { selection_ = selection; }
    void setClockFormat(ClockFormat* clock) { clock_ = clock; }
    // Where saves are recorded for undo; none: not recorded.
    void setHistory(UndoHistory* history) { history_ = history; }
    // The name of a save in the undo list.
    static QString undoLabel() { return QStringLiteral("编辑区域内容"); }
    // Where a save is written: the area, its preview and (dot matrix) its
    // rich text, as one change of the store under the sign's lock. Without
    // one the store is written directly; glowdesk routes it through the
    // site's operation, which logs it.
    using AreaWriter = std::function<StoreResult(const AreaPlace& place, const AreaRecord& area,
                                                 const QImage& picture, const QByteArray& rich)>;
    void setWriter(AreaWriter writer) { writer_ = std::move(writer); }
    // Called with the area after a save, for the main window to show its picture.
    void setSavedHandler(std::function<void(const AreaPlace&)> handler) {
        saved_ = std::move(handler);
    }

    // ---- opening
    // The current device, program and area of the run; false when no area
    // of a used program is current.
    bool takeCurrentArea();
    AreaPlace place() const { return place_; }
    // Empties the controller font table and reads the device's font list;
    // a failed read takes the link drop and leaves the table empty. Returns
    // the exchange's result.
    int32_t fetchFonts();
    // Loads the area into the editor (the dialog's show step).
    void load();

    // ---- state the form shows
    int form() const { return form_; }
    const ControllerFontTable& controllerFonts() const { return fonts_; }
    const QStringList& fontItems() const { return fontItems_; }
    int fontIndex() const { return fontIndex_; }
    const QStringList& sizeItems() const { return sizeItems_; }
    int sizeIndex() const { return sizeIndex_; }
    const QString& sizeText() const { return sizeText_; }
    bool sizeEditable() const { return form_ == kDotForm; }
    bool pictureButtonVisible() const { return form_ == kPictureForm || form_ == kClockForm; }
    QString pictureHint() const;
    int horizontal() const { return horizontal_; }
    int vertical() const { return vertical_; }
    int spacing() const { return spacing_; }
    QSize box() const { return box_; }
    const QImage& preview() const { return preview_; }
    QString statusSize() const;  // panel 0: "宽:64 高:32"
    const QString& statusMarkup() const { return statusMarkup_; }
    QTextDocument& document() { return *document_; }
    // The box's base format: "宋体", 9 points, red.
    QTextCharFormat baseFormat() const;

    // The controller font selected in "字库形式" and "时间形式" (empty name
    // and size 0 when there is none).
    ControllerFont selectedControllerFont() const;

    // ---- the operator's actions
    // The type list; `byUser` shows the clock dialog for "时间形式".
    void changeType(int index, bool byUser = true);
    void changeFont(int index);
    void changeSize(int index, const QString& text);
    // Typing in "字库形式": the key (Enter, or one that types) on line
    // `line` is refused past the line limit; other forms take every key
    // except "图片形式" and "时间形式", which take none.
    bool acceptsKey(bool enter, int line) const;
    // After the text changed while the box had the focus.
    void textEdited(int line);
    // Characters a line holds and lines the box holds in "字库形式"
    // (0 when no controller size is selected: no limit).
    int charsPerLine() const;
    int lineLimit() const;

    void toggleStyle(Style style);
    void setColour(QRgb colour);
    void setHorizontal(int value);
    void setVertical(int value);
    void setSpacing(int value);
    // A size typed into the width and height boxes.
    void typeBoxSize(QSize size);
    // The end of a drag of the box's edges: the width is raised to a
    // multiple of 8.
    void finishDrag(QSize size);
    bool dragAllowed() const { return form_ != kClockForm; }
    // The picture button in "图片形式": a BMP file becomes the preview.
    bool loadPicture(const QString& path);

    // Renders the preview as the form wants it: dot matrix, or controller font.
    void renderDotMatrix();
    void renderControllerFont();
    // The clock dialog's preview: the text in one colour, drawn in the controller font.
    void showClockPreview(const QString& text, QRgb colour, const QString& markup);

    // "保存". True when the area was stored and set.dat written.
    bool save();

private:
    void inform(const QString& text);
    QTextCursor wholeDocument();
    void applyCharFormat(const QTextCharFormat& modifier);
    void fillControllerLists();
    void fillSizes();
    void fillDotLists();
    // The font and size lists of "点阵形式" show those of the text's first
    // character (a reopened area shows its own, not the defaults).
    void selectDotFontOfText();
    void selectControllerFont(const QByteArray& name, const QByteArray& sizeText);
    void loadContent(const AreaRecord& area);
    void loadPreviewFile();
    void cutLine(int line);
    void cutAllLines();
    void trimLines();
    void applyExactSpacing();
    QImage fitToBox(const QImage& picture) const;

    DeskContext& context_;
    DeskServices services_;
    QWidget* messageParent_ = nullptr;
    TextSelection* selection_ = nullptr;
    std::unique_ptr<TextSelection> ownSelection_;
    ClockFormat* clock_ = nullptr;
    UndoHistory* history_ = nullptr;
    std::function<void(const AreaPlace&)> saved_;
    AreaWriter writer_;

    AreaPlace place_;
    ControllerFontTable fonts_;
    int form_ = kFontForm;
    QStringList fontItems_;
    int fontIndex_ = -1;
    bool fontsAreController_ = true;
    QStringList sizeItems_;
    int sizeIndex_ = -1;
    QString sizeText_;
    int horizontal_ = 0;
    int vertical_ = 0;
    int spacing_ = 0;
    QSize box_;
    QImage preview_;
    QString statusMarkup_;
    std::unique_ptr<QTextDocument> document_;
};

}  // namespace glow
