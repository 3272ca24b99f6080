// The page's worker: every call into the archive core runs here, so the page
// stays responsive. An opened archive is mounted as a file that is read in
// slices on demand: opening reads the header and the directory only.
//
// Requests: {id, op, ...}; answers: {id, ok: true, ...} or {id, ok: false,
// message}; progress while a request runs: {id, progress: [done, total]}.
/* global createQuarlix */
'use strict';

// The single-file page carries the core's glue and the zip writer in the
// worker's own source, with the WebAssembly module as self.quarlixWasm.
if (typeof createQuarlix === 'undefined') importScripts('quarlix.js');

const OK = 0;
const ERROR_DAMAGED = 4;
const ERROR_IO = 5;

let quarlix = null;
let currentId = 0;
let packTotal = 0;
let archive = 0;  // the open archive's handle, 0 when none
let onTested = null;  // receives each entry's result while a check runs
let onPiece = null;  // receives each piece of an entry while one is decoded
const decoder = new TextDecoder('utf-8');

const ready = createQuarlix({
  ...(self.quarlixWasm ? {wasmBinary: self.quarlixWasm} : {}),
  onStored(index) {
    postMessage({id: currentId, progress: [index + 1, packTotal]});
  },
  onTested(index, status, message) {
    return onTested ? onTested(index, status, message) : 0;
  },
  readArchive,
  onPiece(data, size) {
    onPiece(quarlix.HEAPU8.slice(data, data + size));
    return 0;
  },
}).then((module) => {
  quarlix = module;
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
  source = null;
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

// The open archive's file, read through a window kept in memory (the core
// reads a few KiB at a time); a read larger than the window goes straight
// into the heap. The window is small where reads jump (the header, the
// directory: opening stays quick) and doubles, up to WINDOW_BYTES, while
// they go on where the last window ended (an entry's data).
const FIRST_WINDOW_BYTES = 256 << 10;
const WINDOW_BYTES = 4 << 20;
let source = null;  // {file, start, bytes, size}

function readArchive(offset, pointer, size, got) {
  try {
    const {file} = source;
    let done = 0;
    while (done < size && offset + done < file.size) {
      const at = offset + done;
      const {start, bytes} = source;
      if (bytes && at >= start && at < start + bytes.length) {
        const count = Math.min(size - done, bytes.length - (at - start));
        quarlix.HEAPU8.set(bytes.subarray(at - start, at - start + count), pointer + done);
        done += count;
      } else if (size - done >= WINDOW_BYTES) {
        const read = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(at, at + size - done)));
        quarlix.HEAPU8.set(read, pointer + done);
        done += read.length;
        if (read.length === 0) break;
      } else {
        const onward = bytes && at === start + bytes.length;
        source.size = onward ? Math.min(2 * source.size, WINDOW_BYTES) : FIRST_WINDOW_BYTES;
        source.start = at;
        source.bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(at, at + source.size)));
        if (source.bytes.length === 0) break;
      }
    }
    quarlix.HEAPU32[got >> 2] = done;
    return 0;
  } catch (e) {
    return 1;
  }
}

// Opens file (a File, or a Blob with a name), named by its own name in
// messages, as the user knows it.
function mountAndOpen(file, demo) {
  closeArchive();
  source = {file, start: 0, bytes: null, size: FIRST_WINDOW_BYTES};
  withString(file.name, (name) => withMemory(4, (handle) => {
    check(quarlix._quarlix_web_open(file.size, name, keyOf(demo), handle),
        () => text(quarlix._quarlix_last_error()));
    archive = u32(handle);
  }));
}

// The open archive's type, entries and sizes, for the table.
function listing() {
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

function open({file, demo}) {
  mountAndOpen(file, demo);
  return listing();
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

// ---- Taking entries out in pieces --------------------------------------------
//
// The entries' bytes go to the page in batches of events, as they are
// decoded: {begin: {index, name, size}}, {data: bytes}, {end: crc} (the
// entry's CRC-32), {failed: message} (the entry begun last did not decode:
// what the page wrote of it is to be dropped), {skipped: {name, message}}.
// The page acknowledges each batch once it has written it
// ({ack: true}); at most BATCHES_AHEAD batches wait for that, so memory stays
// small whatever the entries' sizes.

const PIECE = 1 << 20;             // bytes decoded at a time
const BATCH_BYTES = 1 << 20;       // a batch goes once it holds this many
const BATCHES_AHEAD = 4;
// Entries up to this size are decoded whole before any of their bytes go,
// where the page cannot drop an entry's bytes (a zip) and damaged entries
// are left out; larger ones are decoded twice: checked first, then sent.
const WHOLE_UP_TO = 16 << 20;

let unacknowledged = 0;
let acknowledged = null;  // resolves the wait for an acknowledgement

function acknowledge() {
  --unacknowledged;
  if (acknowledged) {
    const resolve = acknowledged;
    acknowledged = null;
    resolve();
  }
}

class Batches {
  constructor(id) {
    this.id = id;
    this.events = [];
    this.transfer = [];
    this.bytes = 0;
  }

  async add(event) {
    this.events.push(event);
    if (event.data) {
      this.transfer.push(event.data.buffer);
      this.bytes += event.data.length;
    }
    if (this.bytes >= BATCH_BYTES) await this.flush();
  }

  // As add, without waiting for the page: settle() waits afterwards.
  push(event) {
    this.events.push(event);
    if (event.data) {
      this.transfer.push(event.data.buffer);
      this.bytes += event.data.length;
    }
    if (this.bytes >= BATCH_BYTES) this.post();
  }

  post() {
    if (this.events.length === 0) return;
    postMessage({id: this.id, events: this.events}, this.transfer);
    this.events = [];
    this.transfer = [];
    this.bytes = 0;
    ++unacknowledged;
  }

  async flush() {
    this.post();
    await this.settle();
  }

  async settle() {
    while (unacknowledged > BATCHES_AHEAD) {
      await new Promise((resolve) => {
        acknowledged = resolve;
      });
    }
  }
}

// Entries up to this size are decoded in one call, their pieces sent
// without waiting for the page (which then holds at most this much more);
// larger ones through a reader, waiting for the page piece by piece.
const STREAMED_UP_TO = 32 << 20;

// Decodes entry index of size bytes, handing each piece to push(bytes)
// (which must not wait) or, for a large entry, to piece(bytes) (awaited).
// Gives the bytes' CRC-32.
async function decodeEntry(index, size, push, piece) {
  if (size > STREAMED_UP_TO) return decodePieces(index, piece);
  onPiece = push;
  try {
    return withMemory(4, (crc) => {
      check(quarlix._quarlix_web_stream(archive, index, crc),
          () => text(quarlix._quarlix_archive_error(archive)));
      return u32(crc);
    });
  } finally {
    onPiece = null;
  }
}

// Decodes entry index a piece at a time: piece(bytes) for each, awaited.
// Gives the bytes' CRC-32.
async function decodePieces(index, piece) {
  const reader = withMemory(4, (handle) => {
    check(quarlix._quarlix_reader_open(archive, index, handle),
        () => text(quarlix._quarlix_last_error()));
    return u32(handle);
  });
  const buffer = quarlix._malloc(PIECE + 8);
  let crc = 0;
  try {
    if (!buffer) throw new Error('Out of memory!');
    for (;;) {
      check(quarlix._quarlix_reader_read(reader, buffer + 8, PIECE, buffer),
          () => text(quarlix._quarlix_last_error()));
      const got = u32(buffer);
      if (got === 0) return crc >>> 0;
      crc = quarlix._crc32(crc, buffer + 8, got);
      await piece(quarlix.HEAPU8.slice(buffer + 8, buffer + 8 + got));
    }
  } finally {
    quarlix._free(buffer);
    quarlix._quarlix_reader_close(reader);
  }
}

function isDamage(e) {
  return e.status === ERROR_DAMAGED || e.status === ERROR_IO;
}

// The entries at indices, in that order, under the names the tool extracts
// them to (every name checked before any entry is read, as the tool does).
// droppable: the page can drop an entry's bytes already written (a file of
// a folder), so entries are sent as they decode. With skipDamaged an entry
// that does not decode is left out and named; without it, it stops the run.
// Progress: bytes decoded of the entries' sizes.
async function entries({id, indices, skipDamaged, droppable}) {
  const names = indices.map(extractionName);
  const sizes = indices.map((index) => entrySizes(index).uSize);
  const total = sizes.reduce((sum, size) => sum + size, 0);
  const batches = new Batches(id);
  unacknowledged = 0;
  let done = 0;
  let shown = 0;
  const progress = (bytes) => {
    done += bytes;
    const now = Date.now();
    if (now - shown >= 100) {
      shown = now;
      postMessage({id, progress: [done, total]});
    }
  };
  let sent = 0;
  for (let at = 0; at < indices.length; ++at) {
    const index = indices[at];
    const begin = {begin: {index, name: names[at], size: sizes[at]}};
    const before = done;
    try {
      if (droppable || !skipDamaged) {
        await batches.add(begin);
        const crc = await decodeEntry(index, sizes[at], (bytes) => {
          progress(bytes.length);
          batches.push({data: bytes});
        }, async (bytes) => {
          progress(bytes.length);
          await batches.add({data: bytes});
        });
        await batches.add({end: crc});
      } else if (sizes[at] <= WHOLE_UP_TO) {
        const pieces = [];
        const keep = (bytes) => {
          progress(bytes.length);
          pieces.push(bytes);
        };
        const crc = await decodeEntry(index, sizes[at], keep, keep);
        await batches.add(begin);
        for (const bytes of pieces) await batches.add({data: bytes});
        await batches.add({end: crc});
      } else {
        await decodePieces(index, (bytes) => progress(bytes.length / 2));
        await batches.add(begin);
        const crc = await decodePieces(index, async (bytes) => {
          progress(bytes.length / 2);
          await batches.add({data: bytes});
        });
        await batches.add({end: crc});
      }
      ++sent;
    } catch (e) {
      if (!skipDamaged || !isDamage(e)) {
        // The entries before it stay where the page can keep them (files
        // of a folder, as the tool's extraction keeps them); this one goes.
        if (droppable) {
          await batches.add({failed: e.message});
          await batches.flush();
        }
        throw e;
      }
      if (droppable) await batches.add({failed: e.message});
      done = before + sizes[at];
      await batches.add({skipped: {name: text(quarlix._quarlix_entry_name(archive, index, 0)), message: e.message}});
    }
  }
  await batches.flush();
  postMessage({id, progress: [total, total]});
  if (sent === 0 && indices.length > 0) {
    throw new Error(`None of the ${indices.length} entries could be decoded.`);
  }
  return {sent};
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

// Decodes every entry of file, as the tool's test does, and names those that
// do not decode: {count, damaged: [{index, name, message}]}. Progress at
// most every tenth of a second.
function checkEntries({file, demo}) {
  mountAndOpen(file, demo);
  const count = quarlix._quarlix_entry_count(archive);
  const damaged = [];
  let shown = 0;
  onTested = (index, status, message) => {
    if (status !== OK) {
      damaged.push({index, name: text(quarlix._quarlix_entry_name(archive, index, 0)), message: text(message)});
    }
    const now = Date.now();
    if (now - shown >= 100 || index + 1 === count) {
      shown = now;
      postMessage({id: currentId, progress: [index + 1, count]});
    }
    return 0;
  };
  try {
    const status = withMemory(4, (out) => quarlix._quarlix_web_test(archive, out));
    if (status !== OK && status !== ERROR_DAMAGED && status !== ERROR_IO) {
      throw new Failure(text(quarlix._quarlix_archive_error(archive)), status);
    }
  } finally {
    onTested = null;
  }
  return {count, damaged};
}

// ---- Editing ------------------------------------------------------------------
//
// An edit works on a copy of the archive in the worker's memory, through the
// same calls as the tool's add and delete, and hands back the new archive as a
// File, which the page keeps (it is what "Download" gives and what a later
// edit, or a reopening after Cancel, starts from). The table is the new
// archive's. A failed edit hands back nothing: the archive stays as it was.

const EDIT_FOLDER = '/edit';

// Runs body on a writable copy of file under its own name, and gives the
// copy's bytes after it as a File of the same name.
function editCopy(file, body) {
  closeArchive();
  quarlix.FS.mkdir(EDIT_FOLDER);
  quarlix.FS.chdir(EDIT_FOLDER);
  try {
    quarlix.FS.writeFile(file.name, new Uint8Array(new FileReaderSync().readAsArrayBuffer(file)));
    body(file.name);
    const bytes = quarlix.FS.readFile(file.name);
    return new File([bytes], file.name, {type: 'application/octet-stream'});
  } finally {
    quarlix.FS.chdir('/');
    for (const name of quarlix.FS.readdir(EDIT_FOLDER)) {
      if (name !== '.' && name !== '..') quarlix.FS.unlink(`${EDIT_FOLDER}/${name}`);
    }
    quarlix.FS.rmdir(EDIT_FOLDER);
  }
}

// Appends files ([{file, storedName}]) to the archive at path, as the tool's
// add does: after the entries there, each under its stored name.
function addFiles(path, files, demo) {
  unmount('/pack');
  quarlix.FS.mount(quarlix.FS.filesystems.WORKERFS,
      {blobs: files.map((file, index) => ({name: String(index), data: file.file}))}, '/pack');
  packTotal = files.length;
  try {
    withString(path, (archivePath) => withMemory(4, (handle) => {
      check(quarlix._quarlix_writer_open_for_add(archivePath, keyOf(demo), handle),
          () => text(quarlix._quarlix_last_error()));
      const writer = u32(handle);
      try {
        const writerError = () => text(quarlix._quarlix_writer_error(writer));
        files.forEach((file, index) => {
          withString('/pack/' + index, (source) => withName(file.storedName, (stored) => {
            check(quarlix._quarlix_writer_add_file(writer, source, stored), writerError);
          }));
        });
        check(quarlix._quarlix_web_commit(writer), writerError);
      } finally {
        quarlix._quarlix_writer_free(writer);
      }
    }));
  } finally {
    unmount('/pack');
  }
}

// A stored name given as text or as bytes, zero-terminated on the heap.
function withName(name, body) {
  if (typeof name === 'string') return withString(name, body);
  return withMemory(name.length + 1, (pointer) => {
    quarlix.HEAPU8.set(name, pointer);
    quarlix.HEAPU8[pointer + name.length] = 0;
    return body(pointer);
  });
}

// The stored names of the entries at indices of the archive at path, as
// bytes (a name need not be UTF-8), each up to its first zero byte.
function storedNamesAt(path, indices) {
  return withString(path, (archivePath) => withMemory(4, (handle) => {
    check(quarlix._quarlix_open(archivePath, 0, handle), () => text(quarlix._quarlix_last_error()));
    const opened = u32(handle);
    try {
      return indices.map((index) => {
        const name = quarlix._quarlix_entry_name(opened, index, 0);
        if (!name) throw new Failure(text(quarlix._quarlix_last_error()));
        return quarlix.HEAPU8.slice(name, name + quarlix.HEAPU8.indexOf(0, name) - name);
      });
    } finally {
      quarlix._quarlix_close(opened);
    }
  }));
}

// Removes every entry of each of the names (bytes) from the archive at path,
// as the tool's delete of those names does.
function deleteNames(path, names) {
  const bytes = names.reduce((total, name) => total + name.length + 1, 0);
  withMemory(4 * names.length + bytes, (table) => {
    let at = table + 4 * names.length;
    names.forEach((name, index) => {
      quarlix.HEAPU32[(table >> 2) + index] = at;
      quarlix.HEAPU8.set(name, at);
      quarlix.HEAPU8[at + name.length] = 0;
      at += name.length + 1;
    });
    withString(path, (archivePath) => {
      check(quarlix._quarlix_delete(archivePath, table, names.length, 0),
          () => text(quarlix._quarlix_last_error()));
    });
  });
}

// {file, demo, add: [{file, storedName}]} adds the files; {delete: indices}
// removes the entries of those entries' names (all entries of a repeated
// name, as the tool's delete); {replace: index, with: file} removes the
// entries of that entry's name and adds the file under it, at the end.
function edit(request) {
  const {file, demo} = request;
  const edited = editCopy(file, (path) => {
    if (request.add) addFiles(path, request.add, demo);
    if (request.delete) deleteNames(path, storedNamesAt(path, request.delete));
    if (request.replace !== undefined) {
      const [name] = storedNamesAt(path, [request.replace]);
      deleteNames(path, [name]);
      addFiles(path, [{file: request.with, storedName: name}], demo);
    }
  });
  mountAndOpen(edited, demo);
  return {file: edited, ...listing()};
}

const operations = {open, read, entries, pack, edit, check: checkEntries};

// Requests run one after the other; an acknowledgement is taken at once.
let queue = Promise.resolve();

async function answer(request) {
  try {
    await ready;
    currentId = request.id;
    const result = await operations[request.op](request);
    if (result && result.answer) {
      postMessage({id: request.id, ok: true, ...result.answer}, result.transfer);
    } else {
      postMessage({id: request.id, ok: true, ...result});
    }
  } catch (e) {
    postMessage({id: request.id, ok: false, message: e.message || String(e)});
  }
}

onmessage = (event) => {
  const request = event.data;
  if (request.ack) {
    acknowledge();
    return;
  }
  queue = queue.then(() => answer(request));
};
