"""Small images of each kind the page previews, written byte by byte, each
with the pixels it holds: (name, bytes, width, height, rgba), rgba a list of
[r, g, b, a] from the top row down. Where a decoder computes a colour between
two stored ones, the pixel holds the exact value, and the test allows 1."""
import struct
import zlib

OPAQUE = [[255, 0, 0, 255], [0, 255, 0, 255], [0, 0, 255, 255],
          [255, 255, 255, 255], [0, 0, 0, 255], [10, 20, 30, 255]]


def png(pixels, width, height):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))
    rows = b"".join(b"\0" + bytes(sum(pixels[y * width:(y + 1) * width], []))
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bmp(pixels, width, height):
    stride = (width * 3 + 3) & ~3
    rows = b""
    for y in reversed(range(height)):  # bottom-up
        row = b"".join(bytes([b, g, r]) for r, g, b, _ in pixels[y * width:(y + 1) * width])
        rows += row + b"\0" * (stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(rows), 0, 0, 54) + info + rows


def gif(pixels, width, height):
    palette = []
    for p in pixels:
        if p[:3] not in palette:
            palette.append(p[:3])
    assert len(palette) <= 4
    palette += [[0, 0, 0]] * (4 - len(palette))
    indices = [palette.index(p[:3]) for p in pixels]
    # Codes of 3 bits: each pixel as a literal, and a clear code before the
    # table would grow past 3 bits.
    clear, end = 4, 5
    codes = []
    for i, index in enumerate(indices):
        if i % 2 == 0:
            codes.append(clear)
        codes.append(index)
    codes.append(end)
    bits = 0
    count = 0
    data = bytearray()
    for code in codes:
        bits |= code << count
        count += 3
        while count >= 8:
            data.append(bits & 255)
            bits >>= 8
            count -= 8
    if count:
        data.append(bits & 255)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x81, 0, 0) + bytes(sum(palette, []))
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02" + blocks + b"\0\x3b")


def tga_header(image_type, width, height, depth, descriptor):
    return struct.pack("<BBBHHBHHHHBB", 0, 0, image_type, 0, 0, 0, 0, 0, width, height, depth, descriptor)


def tga_true_colour_bottom_up(pixels, width, height):
    data = b"".join(bytes([b, g, r]) for y in reversed(range(height))
                    for r, g, b, _ in pixels[y * width:(y + 1) * width])
    return tga_header(2, width, height, 24, 0) + data


def tga_run_length_top_down(pixels, width, height):
    """Type 10, 32 bits with alpha: a run of the first pixel repeated, then
    the rest as one raw packet."""
    first = pixels[0]
    run = 1
    while run < len(pixels) and pixels[run] == first:
        run += 1
    bgra = lambda p: bytes([p[2], p[1], p[0], p[3]])  # noqa: E731
    rest = pixels[run:]
    data = bytes([0x80 | (run - 1)]) + bgra(first)
    if rest:
        data += bytes([len(rest) - 1]) + b"".join(bgra(p) for p in rest)
    return tga_header(10, width, height, 32, 0x28) + data


def tga_grey(levels, width, height):
    return tga_header(3, width, height, 8, 0x20) + bytes(levels)


def dds(width, height, pixel_format, data):
    header = struct.pack("<4sIIIIIII44s", b"DDS ", 124, 0x1007, height, width, 0, 0, 1, b"\0" * 44)
    return header + pixel_format + struct.pack("<IIIII", 0x1000, 0, 0, 0, 0) + data


def dxt_format(four_cc):
    return struct.pack("<II4sIIIII", 32, 0x4, four_cc, 0, 0, 0, 0, 0)


def colour_block(c0, c1, indices):
    bits = 0
    for i, index in enumerate(indices):
        bits |= index << (2 * i)
    return struct.pack("<HHI", c0, c1, bits)


def dxt5_alpha_block(a0, a1, indices):
    bits = 0
    for i, index in enumerate(indices):
        bits |= index << (3 * i)
    return bytes([a0, a1]) + bits.to_bytes(6, "little")


def two_blocks(first, second):
    """The pixels of two 4 x 4 blocks side by side, as an 8 x 4 image."""
    return [(first if x < 4 else second)[y * 4 + x % 4] for y in range(4) for x in range(8)]


RED, BLUE, GREEN, WHITE, BLACK = 0xF800, 0x001F, 0x07E0, 0xFFFF, 0x0000


def dxt1():
    four = [[255, 0, 0, 255], [0, 0, 255, 255], [170, 0, 85, 255], [85, 0, 170, 255]]
    three = [[0, 0, 255, 255], [255, 0, 0, 255], [127.5, 0, 127.5, 255], [0, 0, 0, 0]]
    indices = [i % 4 for i in range(16)]
    data = colour_block(RED, BLUE, indices) + colour_block(BLUE, RED, indices)
    return (dds(8, 4, dxt_format(b"DXT1"), data),
            two_blocks([four[i] for i in indices], [three[i] for i in indices]))


def dxt3():
    alphas = list(range(16))
    packed = bytes(alphas[2 * i] | (alphas[2 * i + 1] << 4) for i in range(8))
    data = packed + colour_block(GREEN, BLACK, [0] * 16)
    return dds(4, 4, dxt_format(b"DXT3"), data), [[0, 255, 0, 17 * a] for a in alphas]


def dxt5():
    eight = [255, 0] + [((7 - i) * 255) / 7 for i in range(1, 7)]
    six = [0, 255] + [(i * 255) / 5 for i in range(1, 5)] + [0, 255]
    indices = [i % 8 for i in range(16)]
    data = (dxt5_alpha_block(255, 0, indices) + colour_block(WHITE, BLACK, [0] * 16)
            + dxt5_alpha_block(0, 255, indices) + colour_block(WHITE, BLACK, [1] * 16))
    return (dds(8, 4, dxt_format(b"DXT5"), data),
            two_blocks([[255, 255, 255, eight[i]] for i in indices],
                       [[0, 0, 0, six[i]] for i in indices]))


def dds_bgra(pixels, width, height):
    pixel_format = struct.pack("<II4sIIIII", 32, 0x41, b"\0" * 4, 32,
                               0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    data = b"".join(bytes([b, g, r, a]) for r, g, b, a in pixels)
    return dds(width, height, pixel_format, data)


def all_images():
    translucent = OPAQUE[:5] + [[10, 20, 30, 128]]
    greys = [0, 60, 120, 180, 240, 255]
    images = [
        ("pixels.png", png(translucent, 3, 2), 3, 2, translucent),
        ("pixels.bmp", bmp(OPAQUE, 3, 2), 3, 2, OPAQUE),
        ("pixels.gif", gif(OPAQUE[:4] * 2, 4, 2), 4, 2, OPAQUE[:4] * 2),
        ("bottom-up.tga", tga_true_colour_bottom_up(OPAQUE, 3, 2), 3, 2, OPAQUE),
        ("runs.TGA", tga_run_length_top_down([OPAQUE[0]] * 3 + translucent[3:], 3, 2), 3, 2,
         [OPAQUE[0]] * 3 + translucent[3:]),
        ("grey.tga", tga_grey(greys, 3, 2), 3, 2, [[g, g, g, 255] for g in greys]),
        ("bgra.dds", dds_bgra(translucent[2:], 2, 2), 2, 2, translucent[2:]),
    ]
    for name, (data, pixels) in (("dxt1.dds", dxt1()), ("dxt3.dds", dxt3()), ("dxt5.dds", dxt5())):
        width = 8 if len(pixels) == 32 else 4
        images.append((name, data, width, 4, pixels))
    return images
