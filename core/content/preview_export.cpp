/*
 * Turns a program's playback into pictures: a model is played to a given millisecond, its state is
 * painted into one RGB image, and the image is saved as a PNG or becomes a frame of a GIF. The
 * input is checked before any output is opened. For a GIF the palette is fixed first, because the
 * writer puts the colour table at the head of the file; the frames then reach the writer as
 * palette indices in order of time. Each render or export plays a model of its own, so calls do
 * not influence one another.
 */
#include "core/content/preview_export.h"

#include <gif_lib.h>

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSaveFile>
#include <cstring>
#include <memory>
#include <vector>

#include "core/programs/cpro.h"
#include "core/programs/sign_record.h"

namespace glow {

PreviewPictures loadPreviewPictures(const CPro& store, int sign, int program) {
    PreviewPictures pictures;
    for (int a = 0; a < kPreviewViews; ++a) {
        QImage image(store.shapePath(sign, program, a));
        if (!image.isNull()) pictures[a] = image.convertToFormat(QImage::Format_RGB32);
    }
    return pictures;
}

namespace {

// Digits of 3 x 5 cells, one row a string: no font is needed, so the stand-in
// looks the same on every machine and in the command-line tool.
constexpr const char* kDigits[10][5] = {
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"},
    {"###", "..#", "###", "#..", "###"}, {"###", "..#", "###", "..#", "###"},
    {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", "..#", "..#", "..#"},
    {"###", "#.#", "###", "#.#", "###"}, {"###", "#.#", "###", "..#", "###"},
};

}  // namespace

// A size outside 1..kMaxExportSide gives a null image. areaNumber must not be negative: its
// characters, less '0', index kDigits.
QImage missingPicture(QSize size, int areaNumber) {
    if (size.width() <= 0 || size.height() <= 0 || size.width() > kMaxExportSide ||
        size.height() > kMaxExportSide)
        return {};
    QImage image(size, QImage::Format_RGB32);
    image.fill(kMissingFill);
    QPainter painter(&image);
    painter.setPen(QColor::fromRgb(kMissingInk));
    // The outline of drawRect() reaches one pixel past the given width and height, hence the 1
    // taken off each.
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);

    const QByteArray digits = QByteArray::number(areaNumber);
    // A digit takes 3 columns and a gap of 1, with no gap after the last: 3 columns for "1", 7 for
    // "12".
    const int columns = int(digits.size()) * 4 - 1;
    // Half the largest cell that fits inside a margin of 2 pixels, but at least 1. For 64 x 32 and
    // "1": min(60 / 3, 28 / 5) / 2 = 2, so the digit is 6 x 10 pixels and starts at (29, 11).
    const int cell =
        std::max(1, std::min((size.width() - 4) / columns, (size.height() - 4) / 5) / 2);
    const int left = (size.width() - columns * cell) / 2;
    const int top = (size.height() - 5 * cell) / 2;
    for (int d = 0; d < digits.size(); ++d) {
        const auto& glyph = kDigits[digits[d] - '0'];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (glyph[row][col] == '#')
                    painter.fillRect(left + (d * 4 + col) * cell, top + row * cell, cell, cell,
                                     QColor::fromRgb(kMissingInk));
    }
    return image;
}

QImage viewPicture(const PreviewPictures& pictures, const PreviewModel& model, int view) {
    if (!pictures[view].isNull()) return pictures[view];
    return missingPicture(model.view(view).area.content, view + 1);
}

PreviewInput previewInput(const SignRecord& record, const CPro& store, int sign, int program,
                          QSize screen) {
    PreviewInput input;
    // isEmpty() holds when either side is 0 or less, so the default QSize, which is -1 x -1,
    // selects the record's size.
    input.sign = screen.isEmpty()
                     ? QSize(uint16_t(record.display.width), uint16_t(record.display.height))
                     : screen;
    input.areas = PreviewModel::areasOf(record, program, &input.count);
    input.pictures = loadPreviewPictures(store, sign, program);
    return input;
}

QImage renderPreviewFrame(const PreviewModel& model, QSize sign, const PreviewPictures& pictures) {
    if (sign.width() <= 0 || sign.height() <= 0 || sign.width() > kMaxExportSide ||
        sign.height() > kMaxExportSide)
        return {};
    QImage frame(sign, QImage::Format_RGB32);
    frame.fill(Qt::black);
    QPainter painter(&frame);
    for (int i = 0; i < kPreviewViews; ++i) {
        const PreviewView& v = model.view(i);
        if (!v.panelVisible) continue;
        const QRect panel = v.area.rect;
        // Picture and cover are placed by offsets and may reach beyond the panel; without the clip
        // they would paint over neighbouring areas.
        painter.setClipRect(panel);
        // Blacks out what an earlier area drew here, even when this view shows no picture at the
        // moment.
        painter.fillRect(panel, Qt::black);
        if (v.pictureVisible) {
            const QImage picture = viewPicture(pictures, model, i);
            // The image control has the content size and shows the bitmap
            // from its top-left corner, unscaled.
            const QRect source = QRect(QPoint(0, 0), v.area.content) & picture.rect();
            if (!source.isEmpty()) painter.drawImage(panel.topLeft() + v.picture, picture, source);
        }
        // The cover comes after the picture because it has to hide it.
        if (v.coverVisible)
            painter.fillRect(QRect(panel.topLeft() + v.cover, v.area.content), Qt::black);
    }
    return frame;
}

// Plays from the start for each call, so the result depends on `input` and `ms` alone. The range
// of `ms` is left to the callers.
QImage renderPreviewAt(const PreviewInput& input, long ms) {
    PreviewModel model;
    model.play(input.areas, input.count);
    model.advanceTo(ms);
    return renderPreviewFrame(model, input.sign, input.pictures);
}

namespace {

QString checkInput(const PreviewInput& input) {
    if (input.sign.width() <= 0 || input.sign.height() <= 0)
        return QStringLiteral("屏幕尺寸为0，无法导出预览");
    if (input.sign.width() > kMaxExportSide || input.sign.height() > kMaxExportSide)
        return QStringLiteral("屏幕尺寸超过%1像素，无法导出预览").arg(kMaxExportSide);
    return {};
}

// The palette of an export: the exact colours of the frames when they are
// 256 or fewer (the usual case: black and the LED colours), otherwise a
// 6 x 6 x 6 colour cube with black, grey and the LED colours, each pixel
// taking its nearest entry.
class Palette {
public:
    explicit Palette(const PreviewInput& input) {
        add(0xFF000000);
        add(kMissingFill);
        add(kMissingInk);
        for (int i = 0; i < input.count && exact_; ++i) {
            const QImage& picture = input.pictures[i];
            if (picture.isNull()) continue;
            const QRect used = QRect(QPoint(0, 0), input.areas[i].content) & picture.rect();
            for (int y = used.top(); y <= used.bottom() && exact_; ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
                for (int x = used.left(); x <= used.right() && exact_; ++x) add(row[x]);
            }
        }
        if (!exact_) {
            colours_.clear();
            index_.clear();
            for (QRgb c : {0xFF000000u, kMissingFill, kMissingInk, 0xFFFF0000u, 0xFF008000u,
                           0xFFFFFF00u, 0xFF00FF00u})
                add(c);
            // The steps of 51 run from 0 to 255. Black, red, yellow and bright green are already
            // in the list and are not added twice, so the palette comes to 7 + 216 - 4 = 219
            // entries.
            for (int r = 0; r < 6; ++r)
                for (int g = 0; g < 6; ++g)
                    for (int b = 0; b < 6; ++b) add(qRgb(r * 51, g * 51, b * 51));
        }
    }

    uint8_t indexOf(QRgb colour) {
        colour |= 0xFF000000;
        auto found = index_.constFind(colour);
        if (found != index_.cend()) return *found;
        // Only in cube mode: the nearest entry, remembered.
        int best = 0;
        long bestDistance = -1;
        for (int i = 0; i < int(colours_.size()); ++i) {
            const long dr = qRed(colour) - qRed(colours_[i]);
            const long dg = qGreen(colour) - qGreen(colours_[i]);
            const long db = qBlue(colour) - qBlue(colours_[i]);
            const long distance = dr * dr + dg * dg + db * db;
            // On a tie the earlier entry wins, which keeps the output repeatable.
            if (bestDistance < 0 || distance < bestDistance) {
                best = i;
                bestDistance = distance;
            }
        }
        // Only the lookup grows here. colours_ must stay as it is, because the GIF's colour table
        // has been written from it.
        index_.insert(colour, uint8_t(best));
        return uint8_t(best);
    }

    const std::vector<QRgb>& colours() const { return colours_; }

private:
    void add(QRgb colour) {
        colour |= 0xFF000000;
        // Known colours are turned away before the test for a full palette, so a picture of
        // exactly 256 colours stays exact however often they repeat.
        if (index_.contains(colour)) return;
        if (colours_.size() == 256) {
            exact_ = false;
            return;
        }
        index_.insert(colour, uint8_t(colours_.size()));
        colours_.push_back(colour);
    }

    std::vector<QRgb> colours_;
    QHash<QRgb, uint8_t> index_;
    bool exact_ = true;
};

// Output callback of giflib; UserData is the device handed to EGifOpen. A count other than
// `length`, such as the -1 of a failed write, makes giflib report an error.
int writeToDevice(GifFileType* gif, const GifByteType* data, int length) {
    auto* file = static_cast<QIODevice*>(gif->UserData);
    return int(file->write(reinterpret_cast<const char*>(data), length));
}

// Closes a GIF that was dropped without close(); there is nobody left to take the error.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

// Writes a GIF in a fixed order: the constructor writes the header, put() one frame after another,
// close() the end. The first failure clears ok_, after which put() does nothing and close()
// returns false. The device must outlive the writer, and no put() may follow close(), which gives
// up the handle.
class GifWriter {
public:
    GifWriter(QIODevice& file, QSize size, const std::vector<QRgb>& colours) : size_(size) {
        int error = 0;
        gif_.reset(EGifOpen(&file, writeToDevice, &error));
        if (!gif_) return;
        // Selects GIF89a, which the loop and delay extensions need. It has to come before the
        // screen descriptor, as that writes the version.
        EGifSetGifVersion(gif_.get(), true);
        // A GIF colour table has a power of two entries: 3 colours need 2 bits and 4 entries, 219
        // need 8 bits and 256. Entries left over stay zero.
        int bits = 1;
        while ((1 << bits) < int(colours.size())) ++bits;
        std::vector<GifColorType> entries(size_t(1) << bits);
        for (size_t i = 0; i < colours.size(); ++i)
            entries[i] = {GifByteType(qRed(colours[i])), GifByteType(qGreen(colours[i])),
                          GifByteType(qBlue(colours[i]))};
        ColorMapObject* map = GifMakeMapObject(1 << bits, entries.data());
        ok_ = map &&
              EGifPutScreenDesc(gif_.get(), size.width(), size.height(), bits, 0, map) == GIF_OK;
        // giflib made its own copy of the map for the screen descriptor, so this one can go.
        GifFreeMapObject(map);
        // Loop for ever.
        static const GifByteType netscape[] = "NETSCAPE2.0";
        static const GifByteType loop[] = {1, 0, 0};
        ok_ = ok_ && EGifPutExtensionLeader(gif_.get(), APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
              EGifPutExtensionBlock(gif_.get(), 11, netscape) == GIF_OK &&
              EGifPutExtensionBlock(gif_.get(), 3, loop) == GIF_OK &&
              EGifPutExtensionTrailer(gif_.get()) == GIF_OK;
    }

    bool ok() const { return ok_; }

    // One frame, as the rectangle where it differs from the previous one
    // (the whole picture first); it stays until the next frame replaces it.
    void put(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>* previous,
             int delayCs) {
        if (!ok_) return;
        QRect changed(QPoint(0, 0), size_);
        // `previous` has to be the frame put last, because the unchanged pixels outside the
        // rectangle are left standing from it.
        if (previous) changed = difference(pixels, *previous);
        // A frame without a changed pixel still has to carry its delay, so it shrinks to one
        // pixel.
        if (changed.isEmpty()) changed = QRect(0, 0, 1, 1);
        // The delay is in hundredths of a second, low byte first: 500 becomes 0xF4, 0x01. At the
        // period of 20 ms the longest export adds up to 60000, which two bytes can hold.
        const GifByteType control[4] = {GifByteType(DISPOSE_DO_NOT << 2),
                                        GifByteType(delayCs & 0xFF),
                                        GifByteType((delayCs >> 8) & 0xFF), 0};
        ok_ = EGifPutExtension(gif_.get(), GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK &&
              EGifPutImageDesc(gif_.get(), changed.x(), changed.y(), changed.width(),
                               changed.height(), false, nullptr) == GIF_OK;
        for (int y = changed.top(); ok_ && y <= changed.bottom(); ++y) {
            auto* row =
                const_cast<GifByteType*>(pixels.data() + size_t(y) * size_.width() + changed.x());
            ok_ = EGifPutLine(gif_.get(), row, changed.width()) == GIF_OK;
        }
        ++frames_;
    }

    bool close() {
        int error = 0;
        // release() keeps GifCloser from closing the handle again. Closing writes the end of the
        // file, so it can fail even when the frames went through.
        const bool closed = EGifCloseFile(gif_.release(), &error) == GIF_OK;
        return ok_ && closed;
    }

    int frames() const { return frames_; }

private:
    // The bounds start inside out and are pulled in by each differing pixel. Differences at (2, 1)
    // and (5, 3) give a rectangle of 4 x 3 at (2, 1); equal pictures give an empty one.
    QRect difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
        int left = size_.width(), right = -1, top = size_.height(), bottom = -1;
        for (int y = 0; y < size_.height(); ++y) {
            const uint8_t* ra = a.data() + size_t(y) * size_.width();
            const uint8_t* rb = b.data() + size_t(y) * size_.width();
            if (std::memcmp(ra, rb, size_t(size_.width())) == 0) continue;
            top = std::min(top, y);
            bottom = y;
            for (int x = 0; x < size_.width(); ++x) {
                if (ra[x] == rb[x]) continue;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        if (right < 0) return {};
        return QRect(QPoint(left, top), QPoint(right, bottom));
    }

    std::unique_ptr<GifFileType, GifCloser> gif_;
    QSize size_;
    bool ok_ = false;
    int frames_ = 0;
};

}  // namespace

namespace {

// The GIF into `out`; the error names `target` when writing fails.
ExportResult writeGif(const PreviewInput& input, long durationMs, QIODevice& out,
                      const QString& target, int frameMs) {
    ExportResult result;
    Palette palette(input);
    GifWriter writer(out, input.sign, palette.colours());

    PreviewModel model;
    model.play(input.areas, input.count);
    const size_t pixelCount = size_t(input.sign.width()) * size_t(input.sign.height());
    // A frame's delay is known only once a different one follows. `pending` is therefore the frame
    // still being timed, `written` the last one put and `current` the one just rendered.
    std::vector<uint8_t> written, pending, current(pixelCount);
    bool haveWritten = false;
    int pendingCs = 0;
    // The end is exclusive but the last tick keeps its full period: 50 ms at 20 ms gives ticks at
    // 0, 20 and 40, so 60 ms of playback.
    for (long t = 0; t < durationMs && writer.ok(); t += frameMs) {
        model.advanceTo(t);
        const QImage frame = renderPreviewFrame(model, input.sign, input.pictures);
        for (int y = 0; y < frame.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            uint8_t* pixels = current.data() + size_t(y) * size_t(frame.width());
            for (int x = 0; x < frame.width(); ++x) pixels[x] = palette.indexOf(row[x]);
        }
        // Three equal ticks of 20 ms become one frame of 6 hundredths.
        if (!pending.empty() && current == pending) {
            pendingCs += frameMs / 10;
            continue;
        }
        if (!pending.empty()) {
            writer.put(pending, haveWritten ? &written : nullptr, pendingCs);
            // The swap saves a copy; the old buffer it leaves in `pending` is overwritten just
            // below.
            written.swap(pending);
            haveWritten = true;
        }
        pending = current;
        pendingCs = frameMs / 10;
    }
    // The last frame has no successor to push it out, so it is written here.
    if (!pending.empty()) writer.put(pending, haveWritten ? &written : nullptr, pendingCs);
    const int frames = writer.frames();
    if (!writer.close()) {
        result.error = QStringLiteral("无法写入文件 %1").arg(target);
        return result;
    }
    result.ok = true;
    result.frames = frames;
    return result;
}

QString checkGif(const PreviewInput& input, long durationMs, int frameMs) {
    if (const QString error = checkInput(input); !error.isEmpty()) return error;
    // GIF delays count hundredths of a second, so a period such as 25 ms could not be stored
    // exactly.
    if (frameMs < 10 || frameMs % 10 != 0 || durationMs < frameMs || durationMs > kMaxExportMs)
        return QStringLiteral("导出时长须在%1毫秒至%2秒之间").arg(frameMs).arg(kMaxExportMs / 1000);
    return {};
}

}  // namespace

ExportResult exportPreviewGif(const PreviewInput& input, long durationMs, const QString& path,
                              int frameMs) {
    ExportResult result;
    result.error = checkGif(input, durationMs, frameMs);
    if (!result.error.isEmpty()) return result;
    // QSaveFile writes to a temporary file and replaces the target in commit(). A return before
    // that leaves an existing file at `path` as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = QStringLiteral("无法写入文件 %1").arg(path);
        return result;
    }
    result = writeGif(input, durationMs, file, path, frameMs);
    if (result.ok && !file.commit()) {
        // Clears ok and the frame count that writeGif() had set, as no file came of them.
        result = {};
        result.error = QStringLiteral("无法写入文件 %1").arg(path);
    }
    return result;
}

// `bytes` is not touched when the checks refuse the input. If writing fails later it may hold part
// of a GIF, so callers go by ok.
ExportResult encodePreviewGif(const PreviewInput& input, long durationMs, QByteArray& bytes,
                              int frameMs) {
    ExportResult result;
    result.error = checkGif(input, durationMs, frameMs);
    if (!result.error.isEmpty()) return result;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return writeGif(input, durationMs, buffer, QStringLiteral("GIF"), frameMs);
}

ExportResult encodePreviewPng(const PreviewInput& input, long ms, QByteArray& bytes) {
    ExportResult result;
    result.error = checkInput(input);
    if (!result.error.isEmpty()) return result;
    // Both ends are allowed here, so 0 and kMaxExportMs are valid moments.
    if (ms < 0 || ms > kMaxExportMs) {
        result.error = QStringLiteral("时间须在0至%1毫秒之间").arg(kMaxExportMs);
        return result;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!renderPreviewAt(input, ms).save(&buffer, "PNG")) {
        result.error = QStringLiteral("无法写入文件 %1").arg(QStringLiteral("PNG"));
        return result;
    }
    result.ok = true;
    result.frames = 1;
    return result;
}

ExportResult exportPreviewPng(const PreviewInput& input, long ms, const QString& path) {
    ExportResult result;
    result.error = checkInput(input);
    if (!result.error.isEmpty()) return result;
    if (ms < 0 || ms > kMaxExportMs) {
        result.error = QStringLiteral("时间须在0至%1毫秒之间").arg(kMaxExportMs);
        return result;
    }
    QSaveFile file(path);
    // The order matters: the frame is rendered only once the file is open, and commit() is reached
    // only after a complete save.
    if (!file.open(QIODevice::WriteOnly) || !renderPreviewAt(input, ms).save(&file, "PNG") ||
        !file.commit()) {
        result.error = QStringLiteral("无法写入文件 %1").arg(path);
        return result;
    }
    result.ok = true;
    result.frames = 1;
    return result;
}

}  // namespace glow
