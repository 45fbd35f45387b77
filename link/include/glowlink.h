/*
 * glowlink: the link between glowdesk and the sign controllers.
 *
 * A plain C interface. Every buffer that crosses it belongs to the caller.
 * The library keeps 256 numbered connection slots (TCP client, UDP or serial
 * port), a receive thread that files the replies of TCP and UDP slots, and the
 * registered notification callback. The connection table is created and the
 * receive thread started when the library is loaded; both are torn down when
 * it is unloaded.
 *
 * Results
 *   connect      0 opened, -1 failed, -2 unknown transport
 *   disconnect   0 done, -2 unknown transport (nothing changed)
 *   exchanges    0 success, 1..255 the controller's status byte, or
 *                -1 slot not open, -2 send failed, -3 no reply in time,
 *                -4 bad start bytes, -5 reply to another command (or a read
 *                answered with a type other than "G"), -6 bad length (over a
 *                serial line also: no reply), -7 bad transport or unexpected
 *                reply type to a write, -10 CRC mismatch.
 *
 * No C++ exception crosses this interface.
 */
#ifndef GLOWLINK_H
#define GLOWLINK_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(GLOWLINK_BUILDING)
#define GLOWLINK_API __declspec(dllexport)
#else
#define GLOWLINK_API __declspec(dllimport)
#endif
#else
#define GLOWLINK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Transport codes, one byte wherever they appear. */
#define GLOW_TRANSPORT_TCP 0
#define GLOW_TRANSPORT_UDP 1
#define GLOW_TRANSPORT_SERIAL 2

/* Number of connection slots. */
#define GLOW_SLOT_COUNT 256

/*
 * Called on the receive thread with a received frame whose command code
 * (byte 17) is '/' (a relay server's online-list notification). The pointer
 * addresses a 1024-byte buffer holding the frame, zero-filled behind it; it is
 * valid only during the call. The return value is ignored. Return quickly: no
 * replies are collected while the callback runs.
 */
typedef int32_t (*GlowNotificationCallback)(uint8_t* frame);

/*
 * The first 18 bytes of a command frame, passed by value to the exchanges:
 * start bytes (overwritten), route word (LE), zone, crossing, 2 reserved,
 * multi-packet flag, fixed byte 1, length L (LE) = 5 + payload length,
 * packet index, last packet index, type ('G' or 'T'), command code.
 */
typedef struct GlowRequestHeader {
    uint8_t bytes[18];
} GlowRequestHeader;

/*
 * Registers the notification callback unless the pointer is null (a null
 * pointer keeps the current registration). Returns the pointer it was given.
 */
GLOWLINK_API GlowNotificationCallback TestCallBack(GlowNotificationCallback callback);

/*
 * Opens slot (0..255) over the transport. For TCP and UDP the address is a
 * dotted IPv4 text and port the peer's port; for a serial line the address is
 * the port's name below /dev (for example "ttyUSB0" or "pts/3") and port the
 * baud rate. timeout_ms is the time an exchange on the slot waits for a reply.
 * The connect data are stored whatever the transport code. A TCP connect waits
 * at most one second. Close a slot before opening it again.
 */
GLOWLINK_API int32_t _QV_CONNECT_LED(int32_t slot, uint8_t transport, const char* address,
                                     int32_t port, int32_t timeout_ms);

/* Closes the slot the way the given transport closes. */
GLOWLINK_API int32_t _QV_DISCONNECT_LED(int32_t slot, uint8_t transport);

/*
 * Read exchange: sends a 24-byte read request (type forced to 'G') built from
 * the header and copies the reply's payload to data. Up to three attempts; a
 * TCP or UDP slot is closed, left 500 ms and reopened after every failed one.
 * data must hold the longest payload the command can return (at most 1000
 * bytes); prefer _QV_GET_LED_PARA_EX, which never writes past a capacity.
 */
GLOWLINK_API int32_t _QV_GET_LED_PARA(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                      uint8_t* data);

/*
 * Write exchange: sends the header's type byte and L - 5 payload bytes taken
 * from data. A reply of type 'T' returns its status and copies nothing. For
 * command codes 0x80 and 0x33 a reply of another type is copied whole (start
 * bytes included, up to 1024 bytes) to data; for any other code such a reply
 * gives -7. Retries as the read exchange. Prefer _QV_SET_LED_PARA_EX.
 */
GLOWLINK_API int32_t _QV_SET_LED_PARA(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                      uint8_t* data);

/*
 * Bounded forms of the two exchanges. They behave exactly like the plain ones
 * but never write more than capacity bytes to data: a longer reply payload
 * (or whole reply frame) is cut to capacity. When reply_length is not null it
 * receives the full length of what the reply carried (payload bytes for a
 * read, frame bytes for a whole-frame write reply, 0 when nothing was copied),
 * so that a caller can tell a cut reply from a complete one. For the write
 * exchange data is also the source of the request payload, whose length the
 * header's length field gives; a length that would read past capacity, or
 * past 1000 payload bytes, is refused with -6 and nothing is sent.
 */
GLOWLINK_API int32_t _QV_GET_LED_PARA_EX(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                         uint8_t* data, int32_t capacity, int32_t* reply_length);
GLOWLINK_API int32_t _QV_SET_LED_PARA_EX(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                         uint8_t* data, int32_t capacity, int32_t* reply_length);

/*
 * Image conversion: a picture into the controller's bit planes.
 *
 * The output is a caller's buffer of at least GLOW_IMAGE_BUFFER_SIZE bytes.
 * Plane 1 starts at byte 0; plane 2 (two-colour pictures only) at byte
 * floor(W*H/8). The pixel (x, y), y counted from the top row, lives in byte
 * y*floor(W/8) + floor(x/8) of a plane, at bit 0x80 >> ((y*W + x) mod 8).
 *
 * A non-negative result is the colour mode, found from the exact colours
 * red (255,0,0), green (0,128,0) and yellow (255,255,0):
 *   0  none of them          plane 1: every non-black pixel
 *   1  red only              plane 1: every non-black pixel
 *   2  green only            plane 1: every non-black pixel
 *   3  yellow, or red and    plane 1 red, plane 2 green: reddish pixels go to
 *      green                 plane 1, greenish to plane 2, yellowish to both,
 *                            other colours nowhere; a reddish or greenish pixel
 *                            with a yellowish pixel in the 5x5 square around it
 *                            is dropped (the fringe of a yellow stroke).
 *   (reddish: red >= 89, green = blue = 0; greenish: red = blue = 0 and
 *   45 <= green <= 145; yellowish: red >= 89, green >= 89, blue = 0.)
 * On success the first GLOW_IMAGE_BUFFER_SIZE bytes of the output are cleared
 * before the bits are set; nothing behind them is touched.
 *
 * A negative result is a refusal; the output is then left as it was, except
 * where _QV_NET_API_Scan_Bel_Tor says otherwise:
 *   -20 a null pointer (output, bitmap, its pixels, or file name)
 *   -21 a bitmap description that cannot be right: width or height not
 *       positive, unknown pixel layout, stride shorter than a row
 *   -22 the planes would not fit the output: ceil(W*H/8) bytes are needed for
 *       modes 0..2, floor(W*H/8) + ceil(W*H/8) for mode 3, at most 8192
 *   -23 the file cannot be opened or read
 *   -24 the file is not a bitmap file that the library reads (see below), or
 *       is damaged or cut short
 *   -25 the library ran out of memory
 *
 * Bitmap files: uncompressed Windows BMP with a BITMAPINFOHEADER or a later
 * header (40 bytes or more), 1, 4 or 8 bits per pixel with a colour table
 * (an index past the table is damage), or 24 or 32 bits per pixel (blue,
 * green, red, and an ignored fourth byte); rows bottom-up or top-down, each
 * padded to 4 bytes. Only the first 4 MiB of a file are read.
 */

/* Size of the output buffer of the image conversions. */
#define GLOW_IMAGE_BUFFER_SIZE 8192

#define GLOW_IMAGE_NULL_ARGUMENT (-20)
#define GLOW_IMAGE_BAD_BITMAP (-21)
#define GLOW_IMAGE_TOO_BIG (-22)
#define GLOW_IMAGE_FILE_UNREADABLE (-23)
#define GLOW_IMAGE_BAD_FILE (-24)
#define GLOW_IMAGE_NO_MEMORY (-25)

/*
 * Pixel layouts of a GlowBitmap, named by the order of a pixel's bytes in
 * memory. A fourth byte (alpha or padding) is ignored, so premultiplied
 * pixels must be converted by the caller first.
 *   BGRX32  QImage::Format_RGB32 and Format_ARGB32 on a little-endian machine
 *   RGBX32  QImage::Format_RGBX8888 and Format_RGBA8888
 *   RGB24   QImage::Format_RGB888
 *   BGR24   QImage::Format_BGR888, and the pixels of a 24-bit BMP
 */
#define GLOW_PIXELS_BGRX32 1
#define GLOW_PIXELS_RGBX32 2
#define GLOW_PIXELS_RGB24 3
#define GLOW_PIXELS_BGR24 4

/*
 * A picture in the caller's memory, top row first; for a QImage: width(),
 * height(), bytesPerLine(), the layout of its format() and constBits(). The
 * library only reads it, during the call.
 */
typedef struct GlowBitmap {
    int32_t width;         /* pixels */
    int32_t height;        /* pixels */
    int32_t stride;        /* bytes from the start of one row to the next */
    int32_t layout;        /* GLOW_PIXELS_... */
    const uint8_t* pixels; /* the first byte of the top row */
} GlowBitmap;

/* Converts the bitmap into output. Returns the colour mode or a refusal. */
GLOWLINK_API int32_t _QV_NET_Scan_Bel_Tor(const GlowBitmap* bitmap, uint8_t* output);

/*
 * Loads the named bitmap file and converts it into output. A file that
 * cannot be loaded gives -23 or -24 and the output is left as it was.
 */
GLOWLINK_API int32_t _QV_NET_GET_IMAGE_BUF(const char* file_name, uint8_t* output);

/*
 * As _QV_NET_GET_IMAGE_BUF, except that a file that cannot be loaded (also
 * a null file name) gives 0 with the first GLOW_IMAGE_BUFFER_SIZE bytes of
 * output cleared. -20 (null output), -22 and -25 remain refusals.
 */
GLOWLINK_API int32_t _QV_NET_API_Scan_Bel_Tor(const char* file_name, uint8_t* output);

#ifdef __cplusplus
}
#endif

#endif /* GLOWLINK_H */
