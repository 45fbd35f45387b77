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

#ifdef __cplusplus
}
#endif

#endif /* GLOWLINK_H */
