// Decoders for the two image kinds these archives carry that browsers do not
// show: TGA (true-colour, grey and colour-mapped, plain or run-length) and
// DDS (DXT1, DXT3, DXT5 and uncompressed masks, the first level only).
// Each returns {width, height, rgba} with rgba a Uint8ClampedArray of
// width * height * 4 bytes, rows from the top; a file that is cut short or
// asks for more than it holds throws an Error with what is wrong.

const MAX_PIXELS = 1 << 25;  // 32 Mi pixels, 128 MiB of RGBA

function imageSize(width, height) {
  if (width === 0 || height === 0) throw new Error('The image has no pixels.');
  if (width * height > MAX_PIXELS) throw new Error(`The image is too large to show (${width} × ${height}).`);
  return {width, height, rgba: new Uint8ClampedArray(width * height * 4)};
}

function cutShort() {
  return new Error('The image is cut short.');
}

// ---- TGA --------------------------------------------------------------------

// Whether the bytes begin with a plausible TGA header (the format has no
// magic number, so the entry's name must say .tga as well).
export function looksLikeTga(bytes) {
  if (bytes.length < 18) return false;
  const type = bytes[2];
  const depth = bytes[16];
  return [1, 2, 3, 9, 10, 11].includes(type) && [8, 15, 16, 24, 32].includes(depth) && bytes[1] <= 1;
}

export function decodeTga(bytes) {
  if (bytes.length < 18) throw cutShort();
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const idLength = bytes[0];
  const mapType = bytes[1];
  const type = bytes[2];
  const mapFirst = view.getUint16(3, true);
  const mapLength = view.getUint16(5, true);
  const mapDepth = bytes[7];
  const width = view.getUint16(12, true);
  const height = view.getUint16(14, true);
  const depth = bytes[16];
  const descriptor = bytes[17];
  const alphaBits = descriptor & 0x0f;
  const fromTop = (descriptor & 0x20) !== 0;
  const fromRight = (descriptor & 0x10) !== 0;
  const base = type & 7;  // 1 colour-mapped, 2 true-colour, 3 grey
  if (![1, 2, 3].includes(base) || (type & ~0xb) !== 0) throw new Error(`TGA image type ${type} is not supported.`);
  const image = imageSize(width, height);

  let at = 18 + idLength;
  // A colour in the file's layout at offset, as RGBA.
  const colour = (source, offset, bits, out, outAt, hasAlpha) => {
    if (bits === 8) {
      out[outAt] = out[outAt + 1] = out[outAt + 2] = source[offset];
      out[outAt + 3] = 255;
    } else if (bits === 15 || bits === 16) {
      const value = source[offset] | (source[offset + 1] << 8);
      out[outAt] = (((value >> 10) & 31) * 255) / 31;
      out[outAt + 1] = (((value >> 5) & 31) * 255) / 31;
      out[outAt + 2] = ((value & 31) * 255) / 31;
      out[outAt + 3] = bits === 16 && hasAlpha ? ((value & 0x8000) ? 255 : 0) : 255;
    } else {
      out[outAt] = source[offset + 2];
      out[outAt + 1] = source[offset + 1];
      out[outAt + 2] = source[offset];
      out[outAt + 3] = bits === 32 && hasAlpha ? source[offset + 3] : 255;
    }
  };

  let palette = null;
  if (mapType === 1) {
    const entryBytes = Math.ceil(mapDepth / 8);
    if (![15, 16, 24, 32].includes(mapDepth)) throw new Error(`TGA colour maps of ${mapDepth} bits are not supported.`);
    if (at + mapLength * entryBytes > bytes.length) throw cutShort();
    palette = new Uint8ClampedArray((mapFirst + mapLength) * 4);
    for (let i = 0; i < mapLength; ++i) {
      colour(bytes, at + i * entryBytes, mapDepth, palette, (mapFirst + i) * 4, alphaBits > 0);
    }
    at += mapLength * entryBytes;
  }
  if (base === 1 && (!palette || depth !== 8)) throw new Error('The TGA image has no usable colour map.');
  if (base === 3 && depth !== 8) throw new Error(`Grey TGA images of ${depth} bits are not supported.`);

  const pixelBytes = Math.ceil(depth / 8);
  const pixel = new Uint8ClampedArray(4);
  const readPixel = (offset) => {
    if (offset + pixelBytes > bytes.length) throw cutShort();
    if (base === 1) {
      const entry = bytes[offset] * 4;
      if (entry + 4 > palette.length) throw new Error('A TGA pixel names a colour the map does not hold.');
      pixel.set(palette.subarray(entry, entry + 4));
    } else {
      colour(bytes, offset, depth, pixel, 0, alphaBits > 0);
    }
  };
  const put = (n) => {
    const column = n % width;
    const line = Math.floor(n / width);
    const x = fromRight ? width - 1 - column : column;
    const y = fromTop ? line : height - 1 - line;
    image.rgba.set(pixel, (y * width + x) * 4);
  };

  const total = width * height;
  if (type < 8) {
    for (let n = 0; n < total; ++n) {
      readPixel(at);
      at += pixelBytes;
      put(n);
    }
  } else {
    let n = 0;
    while (n < total) {
      if (at >= bytes.length) throw cutShort();
      const header = bytes[at++];
      const run = (header & 0x7f) + 1;
      if (n + run > total) throw new Error('A TGA run goes past the last pixel.');
      if (header & 0x80) {
        readPixel(at);
        at += pixelBytes;
        for (let i = 0; i < run; ++i) put(n++);
      } else {
        for (let i = 0; i < run; ++i) {
          readPixel(at);
          at += pixelBytes;
          put(n++);
        }
      }
    }
  }
  return image;
}

// ---- DDS --------------------------------------------------------------------

const FOURCC_DXT1 = 0x31545844;
const FOURCC_DXT3 = 0x33545844;
const FOURCC_DXT5 = 0x35545844;
const FOURCC_DX10 = 0x30315844;
const PF_ALPHAPIXELS = 0x1;
const PF_ALPHA = 0x2;
const PF_FOURCC = 0x4;
const PF_RGB = 0x40;
const PF_LUMINANCE = 0x20000;

export function looksLikeDds(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x44 && bytes[1] === 0x44 && bytes[2] === 0x53 && bytes[3] === 0x20;
}

// What the DDS holds, for the preview's note: "DXT1", "uncompressed, 32 bits".
export function ddsFormat(bytes) {
  try {
    return describeDds(readDdsHeader(bytes));
  } catch (e) {
    return '';
  }
}

function describeDds(header) {
  if (header.block) return header.block;
  return `uncompressed, ${header.bits} bits`;
}

function readDdsHeader(bytes) {
  if (bytes.length < 128) throw cutShort();
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(4, true) !== 124) throw new Error('The DDS header has the wrong size.');
  const height = view.getUint32(12, true);
  const width = view.getUint32(16, true);
  const flags = view.getUint32(80, true);
  const fourCC = view.getUint32(84, true);
  let dataAt = 128;
  const header = {width, height, dataAt, block: '', bits: 0, masks: null, flags};
  if (flags & PF_FOURCC) {
    let format = fourCC;
    if (fourCC === FOURCC_DX10) {
      if (bytes.length < 148) throw cutShort();
      const dxgi = view.getUint32(128, true);
      header.dataAt = 148;
      const dx10 = {71: 'DXT1', 72: 'DXT1', 74: 'DXT3', 75: 'DXT3', 77: 'DXT5', 78: 'DXT5'};
      if (dx10[dxgi]) {
        header.block = dx10[dxgi];
        return header;
      }
      if (dxgi === 28 || dxgi === 29) {
        header.bits = 32;
        header.masks = [0xff, 0xff00, 0xff0000, 0xff000000];
        return header;
      }
      if (dxgi === 87 || dxgi === 91) {
        header.bits = 32;
        header.masks = [0xff0000, 0xff00, 0xff, 0xff000000];
        return header;
      }
      throw new Error(`DDS format ${dxgi} (DXGI) is not supported.`);
    }
    const names = {[FOURCC_DXT1]: 'DXT1', [FOURCC_DXT3]: 'DXT3', [FOURCC_DXT5]: 'DXT5'};
    if (!names[format]) {
      const text = String.fromCharCode(format & 255, (format >> 8) & 255, (format >> 16) & 255, format >>> 24);
      throw new Error(`DDS compression "${text.replace(/[^ -~]/g, '?')}" is not supported.`);
    }
    header.block = names[format];
    return header;
  }
  if (!(flags & (PF_RGB | PF_LUMINANCE | PF_ALPHA))) throw new Error('The DDS pixel format is not supported.');
  header.bits = view.getUint32(88, true);
  if (![8, 16, 24, 32].includes(header.bits)) throw new Error(`DDS pixels of ${header.bits} bits are not supported.`);
  const masks = [92, 96, 100, 104].map((offset) => view.getUint32(offset, true));
  if (!(flags & (PF_ALPHAPIXELS | PF_ALPHA))) masks[3] = 0;
  if (flags & PF_LUMINANCE) masks[1] = masks[2] = masks[0];
  if ((flags & PF_ALPHA) && !(flags & (PF_RGB | PF_LUMINANCE))) masks[0] = masks[1] = masks[2] = 0;
  header.masks = masks;
  return header;
}

export function decodeDds(bytes) {
  const header = readDdsHeader(bytes);
  const image = imageSize(header.width, header.height);
  if (header.block) decodeBlocks(bytes, header, image);
  else decodeMasked(bytes, header, image);
  return image;
}

function decodeMasked(bytes, header, image) {
  const {width, height, bits, masks, dataAt} = header;
  const pixelBytes = bits / 8;
  if (dataAt + width * height * pixelBytes > bytes.length) throw cutShort();
  const channels = masks.map((mask) => {
    if (mask === 0) return null;
    let shift = 0;
    while (((mask >>> shift) & 1) === 0) ++shift;
    const max = mask >>> shift;
    return {mask, shift, max};
  });
  const out = image.rgba;
  let at = dataAt;
  for (let p = 0; p < width * height; ++p) {
    let value = 0;
    for (let b = 0; b < pixelBytes; ++b) value |= bytes[at + b] << (8 * b);
    value >>>= 0;
    at += pixelBytes;
    for (let c = 0; c < 4; ++c) {
      const channel = channels[c];
      out[p * 4 + c] = channel ? (((value & channel.mask) >>> channel.shift) * 255) / channel.max : c === 3 ? 255 : 0;
    }
  }
}

// The four colours of a colour block: its two ends (RGB 5:6:5) and the two
// between them, or one between them and transparent black when the first
// end is not above the second (DXT1 only).
function blockColours(bytes, at, threeColourMode, out) {
  const c0 = bytes[at] | (bytes[at + 1] << 8);
  const c1 = bytes[at + 2] | (bytes[at + 3] << 8);
  const expand = (c) => [(((c >> 11) & 31) * 255) / 31, (((c >> 5) & 63) * 255) / 63, ((c & 31) * 255) / 31];
  const a = expand(c0);
  const b = expand(c1);
  for (let i = 0; i < 3; ++i) {
    out[i] = a[i];
    out[4 + i] = b[i];
    if (threeColourMode && c0 <= c1) {
      out[8 + i] = (a[i] + b[i]) / 2;
      out[12 + i] = 0;
    } else {
      out[8 + i] = (2 * a[i] + b[i]) / 3;
      out[12 + i] = (a[i] + 2 * b[i]) / 3;
    }
  }
  out[3] = out[7] = out[11] = 255;
  out[15] = threeColourMode && c0 <= c1 ? 0 : 255;
}

function decodeBlocks(bytes, header, image) {
  const {width, height, block, dataAt} = header;
  const blockBytes = block === 'DXT1' ? 8 : 16;
  const across = Math.ceil(width / 4);
  const down = Math.ceil(height / 4);
  if (dataAt + across * down * blockBytes > bytes.length) throw cutShort();
  const colours = new Uint8ClampedArray(16);
  const alphas = new Uint8ClampedArray(16);
  const out = image.rgba;
  let at = dataAt;
  for (let by = 0; by < down; ++by) {
    for (let bx = 0; bx < across; ++bx, at += blockBytes) {
      const colourAt = block === 'DXT1' ? at : at + 8;
      blockColours(bytes, colourAt, block === 'DXT1', colours);
      if (block === 'DXT3') {
        for (let i = 0; i < 16; ++i) alphas[i] = ((bytes[at + (i >> 1)] >> ((i & 1) * 4)) & 15) * 17;
      } else if (block === 'DXT5') {
        const a0 = bytes[at];
        const a1 = bytes[at + 1];
        const levels = [a0, a1];
        if (a0 > a1) {
          for (let i = 1; i < 7; ++i) levels.push(((7 - i) * a0 + i * a1) / 7);
        } else {
          for (let i = 1; i < 5; ++i) levels.push(((5 - i) * a0 + i * a1) / 5);
          levels.push(0, 255);
        }
        // 48 bits of 3-bit indices, little-endian, taken as two 24-bit halves.
        for (let half = 0; half < 2; ++half) {
          const o = at + 2 + half * 3;
          const bits = bytes[o] | (bytes[o + 1] << 8) | (bytes[o + 2] << 16);
          for (let i = 0; i < 8; ++i) alphas[half * 8 + i] = levels[(bits >> (3 * i)) & 7];
        }
      }
      const indices = (bytes[colourAt + 4] | (bytes[colourAt + 5] << 8) | (bytes[colourAt + 6] << 16) |
                       (bytes[colourAt + 7] << 24)) >>> 0;
      for (let i = 0; i < 16; ++i) {
        const x = bx * 4 + (i & 3);
        const y = by * 4 + (i >> 2);
        if (x >= width || y >= height) continue;
        const c = ((indices >>> (2 * i)) & 3) * 4;
        const o = (y * width + x) * 4;
        out[o] = colours[c];
        out[o + 1] = colours[c + 1];
        out[o + 2] = colours[c + 2];
        out[o + 3] = block === 'DXT1' ? colours[c + 3] : alphas[i];
      }
    }
  }
}
