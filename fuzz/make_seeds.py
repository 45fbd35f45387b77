#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/seeds/<target>/."""
import os
import struct

RED, GREEN, YELLOW, BLACK = (255, 0, 0), (0, 128, 0), (255, 255, 0), (0, 0, 0)


def picture(width, height, lit):
    pixels = [[BLACK] * width for _ in range(height)]
    for (x, y), colour in lit.items():
        pixels[y][x] = colour
    return pixels


def bmp(pixels, bits, top_down=False, header_size=40):
    height, width = len(pixels), len(pixels[0])
    palette = sorted({c for row in pixels for c in row}) if bits <= 8 else []
    stride = (width * bits + 31) // 32 * 4
    offset = 14 + header_size + 4 * len(palette)
    rows = []
    for row in pixels:
        data = bytearray(stride)
        for x, (r, g, b) in enumerate(row):
            if bits >= 24:
                data[x * bits // 8:x * bits // 8 + 3] = bytes((b, g, r))
            else:
                index = palette.index((r, g, b))
                bit = x * bits
                data[bit // 8] |= index << (8 - bits - bit % 8)
        rows.append(bytes(data))
    if not top_down:
        rows.reverse()
    info = struct.pack('<IiiHHIIiiII', header_size, width, -height if top_down else height, 1,
                       bits, 0, stride * height, 2835, 2835, len(palette), 0)
    info += bytes(header_size - len(info))
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    body = info + table + b''.join(rows)
    return b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, offset) + body


def crc16_arc(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def frame(code, payload=b'', kind=b'G', status=0, route=1, zone=1, crossing=7):
    length = 5 + len(payload)
    body = (struct.pack('<HBBxxBBHBB', route, zone, crossing, 0, 1, length, 0, 0) +
            kind + bytes([code, status]) + b'\0\0' + payload)
    return b'\xf5\xf5\xf5\x55' + body + struct.pack('<H', crc16_arc(body)) + b'\x5a'


def sign_record_start(programs):
    """The first bytes of a set.dat: header and `programs` whole program slots."""
    area_size, program_size = 8221, 41110
    header = bytearray(95)
    header[1] = len(programs)                       # directory count
    for i in range(len(programs)):
        header[2 + i] = i
    struct.pack_into('<HH', header, 66, 128, 32)    # screen width and height
    header[94] = len(programs)
    out = bytearray(header)
    for areas in programs:
        program = bytearray(program_size)
        program[4] = len(areas)
        for a, (content, kind, colour) in enumerate(areas):
            at = 5 + a * area_size
            struct.pack_into('<HBBHHHHHH', program, at, 29 + len(content), a + 1, kind,
                             0, 0, 128, 32, 128, 32)
            program[at + 21], program[at + 22], program[at + 24], program[at + 25] = 1, 1, 1, 20
            program[at + 26] = colour
            struct.pack_into('<H', program, at + 27, len(content))
            program[at + 29:at + 29 + len(content)] = content
        out += program
    return bytes(out)


def ini(lines):
    return '\r\n'.join(lines).encode('gbk') + b'\r\n'


def write_all(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds')
    folder = os.path.join(root, 'image')
    os.makedirs(folder, exist_ok=True)
    two_colour = picture(16, 4, {(0, 0): RED, (9, 1): GREEN, (4, 2): YELLOW, (5, 2): RED})
    seeds = {
        'red-16x2-24-bottom-up.bmp': bmp(picture(16, 2, {(0, 0): RED, (9, 1): RED}), 24),
        'two-colour-16x4-24-top-down.bmp': bmp(two_colour, 24, top_down=True),
        'two-colour-16x4-32.bmp': bmp(two_colour, 32),
        'two-colour-16x4-8.bmp': bmp(two_colour, 8),
        'two-colour-16x4-4-top-down.bmp': bmp(two_colour, 4, top_down=True),
        'green-12x3-1.bmp': bmp(picture(12, 3, {(0, 1): GREEN, (11, 2): GREEN}), 1),
        'yellow-5x3-24-v5-header.bmp': bmp(picture(5, 3, {(2, 1): YELLOW}), 24, header_size=124),
    }
    write_all(folder, seeds)

    write_all(os.path.join(root, 'ini'), {
        'dev.ini': ini(['[设备0]', '名称=北口', '区域号=1', '路口号=7', '方式=0', '模式=0',
                        'IP地址=192.168.1.100', '端口=5005', '超时=1000', '',
                        '[设备7]', '名称=南口', '区域号=258', '模式=1', '服务器=中心']),
        'server.ini': ini(['[服务器0]', '编号=S1', '名称=中心', '通讯方式=1', 'IP地址=10.0.0.5',
                           '端口=6000', '超时=500']),
        'area.ini': ini(['[区域3]', '区域号=5', '区域名=North', '[区域3]', '区域号=9']),
        'set.ini': ini(['[系统参数]', '最大数据包=512']),
        'not-decimal.ini': ini(['[设备1]', '名称=x', '端口=50x']),
        'empty-value.ini': ini(['[设备2]', '名称=y', '超时=', ' [ 设备3 ] ', ' 名称 = z ']),
        'lf-and-no-end.ini': b'[\xc9\xe8\xb1\xb83]\nname=a\n\n[x]\ny=1',
    })

    text = ('字库形式'.encode('gbk') + b'\0', 1, 0)
    planes = (bytes([0x81] * 512), 3, 1)
    write_all(os.path.join(root, 'store'), {
        'one-program.dat': sign_record_start([[text, planes]]),
        'two-programs.dat': sign_record_start([[text], [planes, text, text]]),
        'header-only.dat': sign_record_start([])[:95],
        'counts-beyond-slots.dat': bytes([0, 70] + [0] * 92 + [99]),
        'area-count-beyond.dat': sign_record_start([[text]])[:99] + b'\x09' +
                                 sign_record_start([[text]])[100:],
    })

    blocks = frame(0x01, bytes(28)) + frame(0x06, bytes(range(14)))
    write_all(os.path.join(root, 'frame'), {
        'read-reply.bin': b'\x01\x01' + frame(0x01, bytes(28)),
        'two-replies-cut.bin': b'\x06\x0b' + blocks,
        'garbage-then-reply.bin': b'\x06\x03' + b'\xf5\xf5\x00\xf5\xf5\xf5\x55\x01' + frame(0x06, bytes(14)),
        'write-answered-0x80.bin': b'\x80\x00' + frame(0x80, b'abc', kind=b'G'),
        'impossible-length.bin': b'\x01\x01' + b'\xf5\xf5\xf5\x55' + bytes(8) + b'\xff\xff' + bytes(8),
        'notification.bin': b'/\x01' + frame(ord('/'), b'\x01\x00\x02\x01\x01\x01\x02', kind=b'T'),
    })

    write_all(os.path.join(root, 'online_list'), {
        'list.bin': b'\x01\x00\x03\x01\x01\x01\x02\x01\x05',
        'count-beyond.bin': b'\x02\x00\xff\x01\x01',
        'notification-frame.bin': frame(ord('/'), b'\x01\x00\x02\x01\x01\x01\x03', kind=b'T'),
        'long-length-field.bin': b'\xf5\xf5\xf5\x55' + bytes(8) + b'\xff\x7f' + bytes(20),
    })

    write_all(os.path.join(root, 'block_json'), {
        'timed-restart.json': b'{"enabled": 1, "hour": 4, "minute": 15}',
        'screen-power.json': (b'{"mode": 2, "command": 1, "periodCount": 4, "offPeriods": ['
                              + b', '.join([b'{"startHour": 1, "startMinute": 2, "endHour": 3, "endMinute": 4}'] * 4)
                              + b']}'),
        'brightness.json': (b'{"adjustMode": 2, "level": 20, "timeSlots": ['
                            + b', '.join([b'{"startHour": 6, "startMinute": 30, "level": 25}'] * 4) + b']}'),
        'controller-id.json': b'{"zone": 1, "crossing": 9}',
        'not-whole.json': b'{"enabled": 1.5, "hour": 4, "minute": 15}',
        'payload-bytes.bin': bytes(range(64)),
    })


if __name__ == '__main__':
    main()
