// How the page shows an entry: text as it is, anything else as hex.

// Whether the bytes read as UTF-8 text: they decode, and hold no control
// characters other than tabs, line ends and form feeds. A multi-byte
// character cut at the end of the preview does not count against them.
export function looksLikeText(bytes) {
  let text;
  try {
    text = new TextDecoder('utf-8', {fatal: true}).decode(bytes);
  } catch (e) {
    try {
      text = new TextDecoder('utf-8', {fatal: true}).decode(bytes.subarray(0, lastCharacterStart(bytes)));
    } catch (e2) {
      return false;
    }
  }
  return !/[\u0000-\u0008\u000b\u000e-\u001f\u007f]/.test(text);
}

function lastCharacterStart(bytes) {
  let end = bytes.length;
  while (end > 0 && end > bytes.length - 4 && (bytes[end - 1] & 0xc0) === 0x80) --end;
  return end > 0 && bytes[end - 1] >= 0xc0 ? end - 1 : bytes.length;
}

// Offset, 16 bytes in hex and the same bytes as ASCII, a line each.
export function hexView(bytes) {
  const lines = [];
  for (let offset = 0; offset < bytes.length; offset += 16) {
    const row = bytes.subarray(offset, offset + 16);
    const hex = Array.from(row, (byte) => byte.toString(16).padStart(2, '0')).join(' ');
    const ascii = Array.from(row, (byte) => (byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) : '.')).join('');
    lines.push(`${offset.toString(16).padStart(8, '0')}  ${hex.padEnd(47)}  ${ascii}`);
  }
  return lines.join('\n');
}
