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
 *                -1 slot not open (or closed by a disconnect while the
 *                exchange ran), -2 send failed, -3 no reply in time,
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
 * valid only during the call. The return value is ignored. Return quickly:
 * nothing else is received for slots without a pending exchange while the
 * callback runs.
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
 * at most one second; a disconnect of the slot meanwhile ends the wait, and
 * the connect then fails (-1) and leaves the slot closed. Close a slot before
 * opening it again.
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
 *
 * Over TCP the byte stream is cut into frames by start bytes and length
 * field: a reply split over several segments is joined, and bytes that form
 * no frame are passed over. When an attempt's wait ends and only such bytes
 * came, its result is -4 (no start bytes) or -6 (an impossible length field,
 * or a frame that never arrived in full) rather than -3.
 *
 * A disconnect of the slot while an exchange runs on it (waiting for a reply
 * or pausing before a retry) ends the exchange at once with -1; it neither
 * retries nor reopens the slot.
 */
GLOWLINK_API int32_t _QV_GET_LED_PARA(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                      uint8_t* data);

/*
 * Write exchange: sends the header's type byte and L - 5 payload bytes taken
 * from data. A reply of type 'T' returns its status and copies nothing. For
 * command codes 0x80 and 0x33 a reply of another type is copied whole (start
 * bytes included, up to 1024 bytes) to data; for any other code such a reply
 * gives -7. Retries as the read exchange; every attempt sends the request as
 * it was at the call, even when an attempt's reply was copied to data.
 * Prefer _QV_SET_LED_PARA_EX.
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
 * The bounded write exchange that also hands back the reply's header: when
 * reply_header is not null and a reply passed the checks (the result is 0 or
 * the controller's status), it receives the reply's offsets 0..17 whatever
 * the reply's type. A caller that sends one message in several packets sees
 * there whether the reply answers the packet it sent (offsets 14 and 15).
 */
GLOWLINK_API int32_t _QV_SET_LED_PARA_EX2(uint8_t slot, uint8_t transport, GlowRequestHeader header,
                                          uint8_t* data, int32_t capacity, int32_t* reply_length,
                                          GlowRequestHeader* reply_header);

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

/*
 * Raw Ethernet search and network setting, over libpcap.
 *
 * Controllers on the local Ethernet segment are found, and given new network
 * settings, by broadcast ARP requests carrying a tagged payload on a chosen
 * adapter; they answer with tagged ARP replies. Calling order:
 * _QV_NET_LED_GetNetCard, then one _QV_NET_LED_SendArpPacket, then
 * _QV_NET_LED_GetNetIP. A search or set call releases the adapter list, so the
 * list is made again before the next one. One call at a time: a call made
 * while a search or set call runs is refused (GLOW_RAW_BUSY, or a null
 * pointer from _QV_NET_LED_GetNetIP) and changes nothing.
 *
 * Capturing and sending raw frames needs the raw-network capability
 * (CAP_NET_RAW and CAP_NET_ADMIN on Linux, for example
 * "setcap cap_net_raw,cap_net_admin+eip glowdesk"); listing adapters does not.
 * The library prints nothing: every outcome is in the results.
 */

/* Adapter list: 16 entries of 271 bytes. Entry n at offset 271 n holds the
 * adapter's first IPv4 address as dotted text (16 bytes, empty when it has
 * none) and at offset 16 "<system name> <description>" (255 bytes), both
 * NUL-terminated; texts too long are cut at a character boundary. */
#define GLOW_ADAPTER_ENTRY_SIZE 271
#define GLOW_ADAPTER_ENTRIES 16
#define GLOW_ADAPTER_LIST_SIZE 4336

/* Result block: 1024 records of 70 bytes. Record n at offset 70 n: work mode
 * (1), protocol (1), IP, subnet mask and gateway as dotted texts (16 each),
 * port (2, little-endian, as received), zeros (18). Filled from record 0; the
 * first record with an empty IP text ends the list. Byte 0 of record 1023 is
 * the set acknowledgement: 255 when a setting was acknowledged, else 0. At most
 * 1023 results; further answers are dropped. */
#define GLOW_RESULT_RECORD_SIZE 70
#define GLOW_RESULT_RECORDS 1024
#define GLOW_RESULT_BLOCK_SIZE 71680
#define GLOW_RESULT_ACK_OFFSET 71610

/* Results of _QV_NET_LED_SendArpPacket (and some of _QV_NET_LED_GetNetCard). */
#define GLOW_RAW_NO_ADDRESSES (-1) /* the adapter has no IP addresses */
#define GLOW_RAW_NO_IPV4 (-2)      /* its IPv4 address is missing or begins with 0 */
#define GLOW_RAW_NO_MAC (-3)       /* its hardware address could not be had */
#define GLOW_RAW_NO_ADAPTER (-4)   /* no adapter with that number in the current list */
#define GLOW_RAW_NO_PERMISSION (-5) /* no raw-network capability: nothing sent */
#define GLOW_RAW_BUSY (-6)         /* another search or set call is running */
#define GLOW_RAW_BAD_ARGUMENT (-7) /* null buffer, mode not 0 or 1, bad set payload */
#define GLOW_RAW_FAILED (-8)       /* the library could not run the call (memory, threads) */

/*
 * Lists the adapters that have an Ethernet link layer, in libpcap's order
 * (pseudo-devices, loopback and capture-only devices left out), into a
 * GLOW_ADAPTER_LIST_SIZE buffer that is cleared first; at most 16. Returns
 * the number listed, -1 when the adapters cannot be enumerated, or
 * GLOW_RAW_BUSY / GLOW_RAW_BAD_ARGUMENT. An adapter without an IPv4 address is
 * counted with an empty entry. Adapter numbers are 1-based into this list.
 */
GLOWLINK_API int32_t _QV_NET_LED_GetNetCard(char* adapters);

/*
 * Searches (mode 0) or sets (mode 1) on the adapter numbered `adapter` in the
 * last listing. Blocks at least 2.5 s: the listener starts, 1 s later one
 * 80-byte frame goes out per IPv4 address of the adapter whose mask is neither
 * 255.255.255.255 nor below 128.0.0.0 (35 ms apart), and 1.5 s later the
 * listener stops. A search clears the result block first and collects each
 * answering controller once (by the sender's IP address); a set sends the
 * payload (up to 38 bytes used, at most 40 accepted; ignored in mode 0) and
 * sets the acknowledgement byte when a controller acknowledges. The adapter's
 * MAC comes from the system, else from an address probe on the segment.
 * Returns 0, or a GLOW_RAW_... code; on a failure no frame is sent.
 */
GLOWLINK_API int32_t _QV_NET_LED_SendArpPacket(int32_t adapter, int32_t mode,
                                               const uint8_t* payload, uint32_t length);

/* Copies the result block into a GLOW_RESULT_BLOCK_SIZE buffer and returns the
 * pointer; null (nothing copied) for a null pointer or while a call runs. */
GLOWLINK_API uint8_t* _QV_NET_LED_GetNetIP(uint8_t* results);

#ifdef __cplusplus
}
#endif

#endif /* GLOWLINK_H */
