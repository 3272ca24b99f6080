// The page's worker: every call into the archive core runs here, so the page
// stays responsive. An opened archive is mounted as a file that is read in
// slices on demand: opening reads the header and the directory only.
//
// Requests: {id, op, ...}; answers: {id, ok: true, ...} or {id, ok: false,
// message}; progress while a request runs: {id, progress: [done, total]}.
/* global createQuarlix, fflate */
'use strict';

// The single-file page carries the core's glue and the zip writer in the
// worker's own source, with the WebAssembly module as self.quarlixWasm.
if (typeof createQuarlix === 'undefined') importScripts('quarlix.js', 'fflate.js');

const OK = 0;
const ERROR_DAMAGED = 4;
const ERROR_IO = 5;

let quarlix = null;
let currentId = 0;
let packTotal = 0;
let archive = 0;  // the open archive's handle, 0 when none
const decoder = new TextDecoder('utf-8');

const ready = createQuarlix({
  ...(self.quarlixWasm ? {wasmBinary: self.quarlixWasm} : {}),
  onStored(index) {
    postMessage({id: currentId, progress: [index + 1, packTotal]});
  },
}).then((module) => {
  quarlix = module;
  quarlix.FS.mkdir('/archive');
  quarlix.FS.mkdir('/pack');
  quarlix.FS.mkdir('/out');
});

function text(pointer) {
  return quarlix.UTF8ToString(pointer);
}

// Runs body with size bytes of the wasm heap, freed afterwards.
function withMemory(size, body) {
  const pointer = quarlix._malloc(size);
  if (!pointer) throw new Error('Out of memory!');
  try {
    return body(pointer);
  } finally {
    quarlix._free(pointer);
  }
}

function withString(value, body) {
  const size = quarlix.lengthBytesUTF8(value) + 1;
  return withMemory(size, (pointer) => {
    quarlix.stringToUTF8(value, pointer, size);
    return body(pointer);
  });
}

function u32(pointer) {
  return quarlix.HEAPU32[pointer >> 2];
}

function keyOf(demo) {
  return demo ? quarlix._quarlix_demo_key() : quarlix._quarlix_full_key();
}

class Failure extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

function check(status, message) {
  if (status !== OK) throw new Failure(message(), status);
}

function closeArchive() {
  if (archive) quarlix._quarlix_close(archive);
  archive = 0;
  quarlix.FS.chdir('/');
  unmount('/archive');
}

function unmount(path) {
  try {
    quarlix.FS.unmount(path);
  } catch (e) {
    // nothing was mounted there
  }
}

function entrySizes(index) {
  return withMemory(8, (sizes) => {
    check(quarlix._quarlix_entry_sizes(archive, index, sizes, sizes + 4, 0),
        () => text(quarlix._quarlix_last_error()));
    return {cSize: u32(sizes), uSize: u32(sizes + 4)};
  });
}

// The entry's bytes, decoded whole.
function readEntry(index) {
  const {uSize} = entrySizes(index);
  // The count first, where it is aligned, the bytes after it.
  return withMemory(8 + uSize, (produced) => {
    const buffer = produced + 8;
    check(quarlix._quarlix_read(archive, index, buffer, uSize, produced),
        () => text(quarlix._quarlix_archive_error(archive)));
    return quarlix.HEAPU8.slice(buffer, buffer + u32(produced));
  });
}

// Where the tool would extract the entry, relative to its destination.
function extractionName(index) {
  return withMemory(8, (out) => {
    check(quarlix._quarlix_entry_extraction_name(archive, index, out, out + 4),
        () => text(quarlix._quarlix_last_error()));
    const start = u32(out);
    return decoder.decode(quarlix.HEAPU8.subarray(start, start + u32(out + 4)));
  });
}

function open({file, demo}) {
  closeArchive();
  quarlix.FS.mount(quarlix.FS.filesystems.WORKERFS, {files: [file]}, '/archive');
  // Opened by its own name, so that messages name it as the user knows it.
  quarlix.FS.chdir('/archive');
  withString(file.name, (path) => withMemory(4, (handle) => {
    check(quarlix._quarlix_open(path, keyOf(demo), handle),
        () => text(quarlix._quarlix_last_error()));
    archive = u32(handle);
  }));
  const type = quarlix._quarlix_archive_type(archive);
  const count = quarlix._quarlix_entry_count(archive);
  // The names in one piece, each ended by a zero byte, then split: one
  // decoding for the whole directory. A name holds no zero byte (it is cut at
  // its first one, as the listing cuts it) and decoding makes none.
  const {names, sizes} = withMemory(8 * count + 4, (sizes) => {
    const needed = quarlix._quarlix_web_directory(archive, 0, 0, sizes);
    return withMemory(needed + 1, (buffer) => {
      quarlix._quarlix_web_directory(archive, buffer, needed, sizes);
      const all = decoder.decode(quarlix.HEAPU8.subarray(buffer, buffer + needed));
      return {
        names: all.split('\0', count),
        sizes: quarlix.HEAPU32.slice(sizes >> 2, (sizes >> 2) + 2 * count),
      };
    });
  });
  const cSizes = new Uint32Array(count);
  const uSizes = new Uint32Array(count);
  for (let index = 0; index < count; ++index) {
    cSizes[index] = sizes[2 * index];
    uSizes[index] = sizes[2 * index + 1];
  }
  return {type, count, names, cSizes, uSizes, keyWarning: probeKey(type, cSizes)};
}

// A wrong key shows in the data, not in the directory: an archive of type 2
// has its smallest entry decoded to tell the page early. Type 1 has no check
// that could tell.
function probeKey(type, cSizes) {
  if (type !== 2 || cSizes.length === 0) return '';
  let smallest = 0;
  for (let index = 1; index < cSizes.length; ++index) {
    if (cSizes[index] < cSizes[smallest]) smallest = index;
  }
  try {
    readEntry(smallest);
    return '';
  } catch (e) {
    if (e.status !== ERROR_DAMAGED) throw e;
    return e.message;
  }
}

function read({index}) {
  const bytes = readEntry(index);
  return {answer: {bytes, name: extractionName(index)}, transfer: [bytes.buffer]};
}

// The entries as one zip, under the names the tool extracts them to. Every
// name is checked before anything is read, as the tool does. With
// skipDamaged, an entry whose data does not decode (or cannot be read) is
// left out and named in the answer's skipped list, {name, message} each.
function zip({indices, skipDamaged}) {
  const names = indices.map(extractionName);
  const files = {};
  const skipped = [];
  indices.forEach((index, done) => {
    try {
      files[names[done]] = [readEntry(index), {level: 6}];
    } catch (e) {
      if (!skipDamaged || (e.status !== ERROR_DAMAGED && e.status !== ERROR_IO)) throw e;
      skipped.push({name: text(quarlix._quarlix_entry_name(archive, index, 0)), message: e.message});
    }
    postMessage({id: currentId, progress: [done + 1, indices.length]});
  });
  if (skipped.length === indices.length) {
    throw new Error(`None of the ${indices.length} entries could be decoded: ${skipped[0].message}`);
  }
  const bytes = fflate.zipSync(files);
  return {answer: {bytes, skipped}, transfer: [bytes.buffer]};
}

// A new archive of the files, in the order given, under their stored names.
function pack({files, demo}) {
  unmount('/pack');
  quarlix.FS.mount(quarlix.FS.filesystems.WORKERFS,
      {blobs: files.map((file, index) => ({name: String(index), data: file.file}))}, '/pack');
  const output = '/out/packed.qlx';
  packTotal = files.length;
  try {
    return withString(output, (path) => withMemory(4, (handle) => {
      check(quarlix._quarlix_writer_create(path, keyOf(demo), handle),
          () => text(quarlix._quarlix_last_error()));
      const writer = u32(handle);
      try {
        const writerError = () => text(quarlix._quarlix_writer_error(writer));
        files.forEach((file, index) => {
          withString('/pack/' + index, (source) => withString(file.storedName, (stored) => {
            check(quarlix._quarlix_writer_add_file(writer, source, stored), writerError);
          }));
        });
        check(quarlix._quarlix_web_commit(writer), writerError);
      } finally {
        quarlix._quarlix_writer_free(writer);
      }
      const bytes = quarlix.FS.readFile(output);
      quarlix.FS.unlink(output);
      return {answer: {bytes}, transfer: [bytes.buffer]};
    }));
  } finally {
    unmount('/pack');
  }
}

const operations = {open, read, zip, pack};

onmessage = async (event) => {
  const request = event.data;
  try {
    await ready;
    currentId = request.id;
    const result = operations[request.op](request);
    if (result && result.answer) {
      postMessage({id: request.id, ok: true, ...result.answer}, result.transfer);
    } else {
      postMessage({id: request.id, ok: true, ...result});
    }
  } catch (e) {
    postMessage({id: request.id, ok: false, message: e.message || String(e)});
  }
};
