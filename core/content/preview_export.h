// Pictures of the preview: the area pictures of a played program, the frame
// the preview shows at a given moment, and its export to a PNG (one moment)
// or an animated GIF (a stretch of playback). Frames come from the preview
// model's ticks at simulated milliseconds, never from wall-clock timers, so
// the same program always exports the same bytes.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <array>

#include "core/content/preview_model.h"

namespace glow {

class CPro;
struct SignRecord;

// The preview bitmaps of the played areas; a null image where the file is
// missing or unreadable.
using PreviewPictures = std::array<QImage, kPreviewViews>;
PreviewPictures loadPreviewPictures(const CPro& store, int sign, int program);

// Colours of the stand-in for a missing preview bitmap.
inline constexpr QRgb kMissingFill = 0xFF404040;
inline constexpr QRgb kMissingInk = 0xFFC0C0C0;

// A dark grey box of `size` with a light grey border and the area number in
// the middle, drawn in place of an area's missing preview bitmap so that the
// area shows (and moves) rather than staying silently black.
QImage missingPicture(QSize size, int areaNumber);

// The picture a view shows: its bitmap, or the stand-in when it has none.
QImage viewPicture(const PreviewPictures& pictures, const PreviewModel& model, int view);

// What one program's playback is made of.
struct PreviewInput {
    QSize sign;  // the sign's width and height
    std::array<PreviewArea, kPreviewViews> areas{};
    int count = 0;
    PreviewPictures pictures;
};
// `screen` is the size the sign's programs are composed for (a planned one
// before the controller reports its own); empty: the record's display size.
PreviewInput previewInput(const SignRecord& record, const CPro& store, int sign, int program,
                          QSize screen = {});

// The sign as the preview shows it now: black, each visible area panel black
// with its picture (cut to the content size) and its cover, clipped to the
// panel; later areas above earlier ones.
QImage renderPreviewFrame(const PreviewModel& model, QSize sign, const PreviewPictures& pictures);
// The frame `ms` milliseconds after play.
QImage renderPreviewAt(const PreviewInput& input, long ms);

// Limits of an export.
inline constexpr long kMaxExportMs = 600'000;
inline constexpr int kMaxExportSide = 4096;
// Frame period of a GIF: 2 hundredths of a second, the shortest delay that
// browsers play as written.
inline constexpr int kGifFrameMs = 20;

struct ExportResult {
    bool ok = false;
    QString error;   // why it failed, for the user
    int frames = 0;  // GIF frames written (equal neighbours are merged)
};

// The state at time t = 0, 20, 40, ... ms (up to durationMs, exclusive) as
// frames of an endlessly looping GIF; neighbouring equal frames merge into
// one longer frame. The file is replaced atomically.
ExportResult exportPreviewGif(const PreviewInput& input, long durationMs, const QString& path,
                              int frameMs = kGifFrameMs);
ExportResult exportPreviewPng(const PreviewInput& input, long ms, const QString& path);
// The same into memory, for callers that hand the picture on (the service).
ExportResult encodePreviewGif(const PreviewInput& input, long durationMs, QByteArray& bytes,
                              int frameMs = kGifFrameMs);
ExportResult encodePreviewPng(const PreviewInput& input, long ms, QByteArray& bytes);

}  // namespace glow
