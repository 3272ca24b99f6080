// The preview beside the table: what kind an entry is, by its first bytes
// (and its name for TGA, which has no magic number), and how it is shown:
// images the browser decodes as an <img>, TGA and DDS decoded here onto a
// <canvas>, sound in a player, text as it is, anything else as hex.
import {hexView, looksLikeText} from './entry_view.js';
import {ddsFormat, decodeDds, decodeTga, looksLikeDds, looksLikeTga} from './image_decode.js';

const TEXT_BYTES = 64 * 1024;
const HEX_BYTES = 4096;

function startsWith(bytes, text, at = 0) {
  if (bytes.length < at + text.length) return false;
  for (let i = 0; i < text.length; ++i) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

// {kind, label, type}: kind is how the preview shows it.
export function kindOf(name, bytes) {
  if (bytes.length === 0) return {kind: 'empty', label: 'empty file'};
  if (startsWith(bytes, '\x89PNG\r\n\x1a\n')) return {kind: 'image', label: 'PNG image', type: 'image/png'};
  if (startsWith(bytes, '\xff\xd8\xff')) return {kind: 'image', label: 'JPEG image', type: 'image/jpeg'};
  if (startsWith(bytes, 'GIF87a') || startsWith(bytes, 'GIF89a')) return {kind: 'image', label: 'GIF image', type: 'image/gif'};
  if (startsWith(bytes, 'BM') && bytes.length >= 26) return {kind: 'image', label: 'BMP image', type: 'image/bmp'};
  if (startsWith(bytes, 'RIFF') && startsWith(bytes, 'WEBP', 8)) return {kind: 'image', label: 'WebP image', type: 'image/webp'};
  if (startsWith(bytes, 'RIFF') && startsWith(bytes, 'WAVE', 8)) return {kind: 'audio', label: 'WAV sound', type: 'audio/wav'};
  if (startsWith(bytes, 'OggS')) return {kind: 'audio', label: 'Ogg sound', type: 'audio/ogg'};
  if (looksLikeDds(bytes)) {
    const format = ddsFormat(bytes);
    return {kind: 'dds', label: `DDS image${format ? ` (${format})` : ''}`};
  }
  if (/\.tga$/i.test(name) && looksLikeTga(bytes)) return {kind: 'tga', label: 'TGA image'};
  if (looksLikeText(bytes.subarray(0, TEXT_BYTES))) return {kind: 'text', label: 'text'};
  return {kind: 'hex', label: 'binary'};
}

let objectUrl = null;

function releaseUrl() {
  if (objectUrl) URL.revokeObjectURL(objectUrl);
  objectUrl = null;
}

function textBlock(text, className) {
  const pre = document.createElement('pre');
  pre.className = className;
  pre.textContent = text;
  pre.tabIndex = 0;  // a box that scrolls is reachable from the keyboard
  pre.setAttribute('aria-label', className === 'hex' ? 'Bytes in hex' : 'Text');
  return pre;
}

function hexBlock(bytes) {
  return textBlock(hexView(bytes.subarray(0, HEX_BYTES)) + (bytes.length > HEX_BYTES ? '\n…' : ''), 'hex');
}

// Fills body with the entry's preview and note with what it is; resolves
// once the preview is ready to look at (an image decoded, a sound's length
// known, or the fallback to hex taken).
export function showPreview(body, note, name, bytes) {
  releaseUrl();
  const {kind, label, type} = kindOf(name, bytes);
  const size = `${bytes.length.toLocaleString('en')} bytes`;
  note.textContent = `${label[0].toUpperCase()}${label.slice(1)}, ${size}.`;
  body.dataset.kind = kind;
  const fallBack = (why) => {
    note.textContent = `${label[0].toUpperCase()}${label.slice(1)}, ${size}: ${why} Its bytes:`;
    body.dataset.kind = 'hex';
    body.replaceChildren(hexBlock(bytes));
  };

  if (kind === 'empty') {
    note.textContent = '';
    body.replaceChildren(textBlock('(empty file)', 'empty'));
    return Promise.resolve();
  }
  if (kind === 'text') {
    const preview = bytes.subarray(0, TEXT_BYTES);
    body.replaceChildren(textBlock(new TextDecoder().decode(preview) + (bytes.length > TEXT_BYTES ? '\n…' : ''), 'text'));
    return Promise.resolve();
  }
  if (kind === 'hex') {
    body.replaceChildren(hexBlock(bytes));
    return Promise.resolve();
  }
  if (kind === 'tga' || kind === 'dds') {
    let image;
    try {
      image = kind === 'tga' ? decodeTga(bytes) : decodeDds(bytes);
    } catch (e) {
      fallBack(e.message);
      return Promise.resolve();
    }
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    canvas.getContext('2d').putImageData(new ImageData(image.rgba, image.width, image.height), 0, 0);
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', `${name}, ${image.width} × ${image.height} pixels`);
    fitSmall(canvas, image.width);
    note.textContent = `${label}, ${image.width} × ${image.height} pixels, ${size}.`;
    body.replaceChildren(canvas);
    return Promise.resolve();
  }
  objectUrl = URL.createObjectURL(new Blob([bytes], {type}));
  if (kind === 'image') {
    const img = document.createElement('img');
    img.alt = name;
    body.replaceChildren(img);
    return new Promise((resolve) => {
      img.onload = () => {
        note.textContent = `${label}, ${img.naturalWidth} × ${img.naturalHeight} pixels, ${size}.`;
        fitSmall(img, img.naturalWidth);
        resolve();
      };
      img.onerror = () => {
        fallBack('the browser could not decode it.');
        resolve();
      };
      img.src = objectUrl;
    });
  }
  const audio = document.createElement('audio');
  audio.controls = true;
  audio.preload = 'metadata';
  audio.setAttribute('aria-label', `Play ${name}`);
  body.replaceChildren(audio);
  return new Promise((resolve) => {
    audio.onloadedmetadata = () => {
      note.textContent = `${label}, ${audio.duration.toFixed(2)} s, ${size}.`;
      resolve();
    };
    audio.onerror = () => {
      fallBack('the browser could not play it.');
      resolve();
    };
    audio.src = objectUrl;
  });
}

// Small images are drawn larger, pixels kept sharp, so that a 16 × 16 icon
// can be seen.
function fitSmall(element, width) {
  if (width > 0 && width < 128) element.style.width = `${Math.min(256, width * Math.floor(256 / width))}px`;
}

export function clearPreview(body) {
  releaseUrl();
  body.replaceChildren();
}
