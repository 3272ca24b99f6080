// The page: opens an archive, shows and filters its entries, previews them,
// takes entries out, and packs a folder. The archive work runs in worker.js.
import {filesOfDirectoryHandle, filesOfDroppedEntry, filesOfFolderInput, storedNames} from './folder_walk.js';
import {EntryTable, formatCount, formatRatio, formatSize, plural} from './entry_table.js';
import {FolderTree} from './folder_tree.js';
import {ZipWriter} from './zip_writer.js';
import {clearPreview, showPreview} from './preview.js';

const TYPE_DESCRIPTIONS = [' (Straight forward)', ' (Encrypted, not compressed)',
  ' (Encrypted and compressed)'];
// Below this width the preview covers the table (style.css agrees).
const PHONE_WIDTH = 760;

const $ = (id) => document.getElementById(id);

// ---- The worker -------------------------------------------------------------

// The served page loads worker.js beside it; the single-file page carries the
// worker's source (the core included) in a script element of its own.
function startWorker() {
  const inline = document.getElementById('worker-source');
  if (!inline) return new Worker('worker.js');
  return new Worker(URL.createObjectURL(new Blob([inline.textContent], {type: 'text/javascript'})));
}

const pending = new Map();
let nextId = 1;
let worker = null;

function wireWorker() {
  worker = startWorker();
  worker.onmessage = (event) => {
    const answer = event.data;
    const request = pending.get(answer.id);
    if (!request) return;
    if (answer.progress) {
      request.onProgress(answer.progress[0], answer.progress[1]);
      return;
    }
    if (answer.events) {
      // Written in order, each batch acknowledged once written; a batch
      // that fails to be written stops the work.
      request.written = request.written.then(async () => {
        for (const item of answer.events) await request.onEvent(item);
        worker.postMessage({ack: true});
      });
      request.written.catch((e) => {
        if (pending.get(answer.id) === request) stopWork(e);
      });
      return;
    }
    pending.delete(answer.id);
    request.written.then(() => {
      if (answer.ok) request.resolve(answer);
      else request.reject(new Error(answer.message));
    }, request.reject);
  };
  worker.onerror = (event) => {
    const message = event.message || 'The page could not start its worker.';
    for (const request of pending.values()) request.reject(new Error(message));
    pending.clear();
  };
}
wireWorker();

// Sends a request; a progress bar, its words and a cancel button show once
// it takes longer than a moment. words(done, total) says where it is;
// onEvent(event) receives, in order, what the request hands out in pieces.
function ask(op, fields, words = null, onEvent = null) {
  const id = nextId++;
  const progress = $('progress');
  const timer = setTimeout(() => {
    progress.removeAttribute('value');
    $('working').hidden = false;
  }, 150);
  return new Promise((resolve, reject) => {
    pending.set(id, {
      resolve, reject, onEvent, written: Promise.resolve(),
      onProgress(done, total) {
        progress.max = total;
        progress.value = done;
        if (words) $('progress-text').textContent = words(done, total);
      },
    });
    $('progress-text').textContent = words ? words(0, 0) : 'Working…';
    worker.postMessage({id, op, ...fields});
  }).finally(() => {
    clearTimeout(timer);
    if (pending.size === 0) $('working').hidden = true;
  });
}

// Cancel stops the worker where it is: nothing it was making is handed out.
// A new worker takes its place and opens the archive again, so the table
// stays as it was.
function cancelWork() {
  return stopWork(new Error('Cancelled: nothing was written.'));
}

async function stopWork(reason) {
  worker.terminate();
  const cancelled = [...pending.values()];
  pending.clear();
  wireWorker();
  for (const request of cancelled) request.reject(reason);
  if (listing && lastFile) {
    try {
      await ask('open', {file: lastFile, demo: $('demo-key').checked});
    } catch (e) {
      say(`${lastFile.name}: ${e.message}`, 'error');
    }
  }
}

// ---- Messages and downloads ------------------------------------------------

function say(text, kind = 'info') {
  const message = $('message');
  message.textContent = text;
  message.className = kind;
}

function download(bytes, name, type = 'application/octet-stream') {
  const url = URL.createObjectURL(new Blob([bytes], {type}));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

function baseName(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}

// ---- The open archive ------------------------------------------------------

let listing = null;  // {type, count, names, cSizes, uSizes, keyWarning, fileName}
let lastFile = null;  // the archive last opened or tried, or its change: a key switch reopens it
let changedHere = false;  // lastFile is the page's change of the archive opened
let previewRequest = 0;  // the latest preview asked for; older answers are dropped

const table = new EntryTable(
    {table: $('entries'), scroller: $('table-scroll'), selectAll: $('select-all')},
    {preview: showEntry, save: saveEntry, changed: showCounts});

const folders = new FolderTree($('folders'), (folder) => table.setFolder(folder));

function sum(values) {
  let total = 0;
  for (const value of values) total += value;
  return total;
}

function sizes(cSize, uSize) {
  return `${formatSize(cSize)} stored, ${formatSize(uSize)} unpacked (${formatRatio(cSize, uSize)})`;
}

function showCounts() {
  if (!listing) return;
  const selected = table.selected.size;
  let text = `${formatCount(table.order.length)} of ${formatCount(listing.count)} shown, ` +
      `${formatCount(selected)} selected`;
  if (selected > 0) {
    const {cSize, uSize} = table.selectedSizes();
    text += `: ${sizes(cSize, uSize)}`;
  }
  $('shown').textContent = `${text}.`;
  $('download-selected').disabled = selected === 0;
  $('delete-selected').disabled = selected === 0;
  $('replace-entry').disabled = selected !== 1;
}

async function openArchive(file, changed = false) {
  lastFile = file;
  say(`Opening ${file.name}…`);
  closePreview();
  try {
    showListing(await ask('open', {file, demo: $('demo-key').checked}), file.name, changed);
  } catch (e) {
    listing = null;
    stopCheck();
    $('archive').hidden = true;
    say(`${file.name}: ${e.message}`, 'error');
    return;
  }
  if (listing.keyWarning) {
    say(`${file.name}: ${listing.keyWarning} ` +
        `Try the ${$('demo-key').checked ? 'full' : 'demo'} key.`, 'error');
  } else {
    say(`${file.name}: ${plural(listing.count, 'entry', 'entries')}.`);
  }
}

// Shows an archive's entries; changed: the archive is the page's edit of
// the one opened, not yet downloaded.
function showListing(answer, fileName, changed) {
  listing = {...answer, fileName};
  changedHere = changed;
  $('filter').value = '';
  const type = `${listing.type}${TYPE_DESCRIPTIONS[Math.min(listing.type, 2)]}`;
  $('summary').textContent = `${fileName}${changed ? ' (changed here)' : ''}: type ${type}, ` +
      `${plural(listing.count, 'entry', 'entries')}, ${sizes(sum(listing.cSizes), sum(listing.uSizes))}.`;
  $('archive').hidden = false;
  $('save-archive').disabled = !changed;
  table.show(listing);
  folders.show(listing.names);
  $('panes').classList.toggle('with-folders', !$('folders').hidden);
  checkArchive(lastFile, $('demo-key').checked);
}

// ---- Checking every entry ---------------------------------------------------

// After the table shows, a worker of its own decodes every entry, as the
// tool's test does, and says which do not decode: the table and the rest of
// the page go on meanwhile. Damaged entries turn "Skip damaged entries" on,
// so that "Download all" gives every entry that decodes and names the others.
let checker = null;

function stopCheck() {
  if (checker) checker.terminate();
  checker = null;
}

function checkArchive(file, demo) {
  stopCheck();
  const line = $('check');
  line.className = '';
  if (listing.keyWarning) {
    line.hidden = true;  // the message says the key is wrong
    return;
  }
  const worker = startWorker();
  checker = worker;
  line.hidden = false;
  line.textContent = 'Checking every entry…';
  worker.onmessage = (event) => {
    if (checker !== worker) return;
    const answer = event.data;
    if (answer.progress) {
      const [done, total] = answer.progress;
      line.textContent = `Checking every entry: ${formatCount(done)} of ${formatCount(total)} decoded…`;
      return;
    }
    stopCheck();
    if (!answer.ok) {
      line.className = 'warning';
      line.textContent = `The entries could not be checked: ${answer.message}`;
      return;
    }
    const {count, damaged} = answer;
    if (damaged.length === 0) {
      line.textContent = `Checked: ${count === 1 ? 'the entry decodes' : `all ${formatCount(count)} entries decode`}.`;
      return;
    }
    $('skip-damaged').checked = true;
    const SHOWN = 20;
    const named = damaged.slice(0, SHOWN).map((entry) => entry.name).join(', ') +
        (damaged.length > SHOWN ? ` and ${formatCount(damaged.length - SHOWN)} more` : '');
    line.className = 'warning';
    line.textContent = `Damaged: ${formatCount(damaged.length)} of ${plural(count, 'entry', 'entries')} ` +
        `${damaged.length === 1 ? 'does' : 'do'} not decode: ${named}. ${damaged[0].message} ` +
        '"Download all" leaves them out and names them ("Skip damaged entries" is on).';
  };
  worker.onerror = () => {
    if (checker !== worker) return;
    stopCheck();
    line.hidden = true;
  };
  worker.postMessage({id: 1, op: 'check', file, demo});
}

// ---- The preview -----------------------------------------------------------

function phone() {
  return window.innerWidth <= PHONE_WIDTH;
}

async function showEntry(index) {
  const name = listing.names[index];
  const request = ++previewRequest;
  try {
    const {bytes} = await ask('read', {index});
    if (request !== previewRequest) return;
    $('viewer-title').textContent = name;
    $('viewer').hidden = false;
    $('panes').classList.add('with-viewer');
    await showPreview($('viewer-body'), $('viewer-note'), name, bytes);
    if (request !== previewRequest) return;
    // On a phone the preview covers the table: the focus goes with it.
    if (phone()) $('viewer-title').focus();
    say(`${name}: shown.`);
  } catch (e) {
    say(`${name}: ${e.message}`, 'error');
  }
}

function closePreview() {
  ++previewRequest;
  const wasOpen = !$('viewer').hidden;
  $('viewer').hidden = true;
  $('panes').classList.remove('with-viewer');
  clearPreview($('viewer-body'));
  return wasOpen;
}

// ---- Taking entries out ------------------------------------------------------

async function saveEntry(index) {
  const name = listing.names[index];
  try {
    const answer = await ask('read', {index});
    download(answer.bytes, baseName(answer.name));
    say(`${name}: downloaded.`);
  } catch (e) {
    say(`${name}: ${e.message}`, 'error');
  }
}

// Where a zip goes: a file chosen through the browser's save dialog,
// written as it is made, where the browser has one (File System Access API);
// otherwise a download of the finished zip, kept by the browser meanwhile.
// write(bytes) and close() may be awaited; abort() drops what was written.

// Small writes (the zip's headers) go out together, in pieces of this size.
const WRITE_BYTES = 4 << 20;

class Gathered {
  constructor(write) {
    this.out = write;
    this.parts = [];
    this.bytes = 0;
  }

  async write(bytes) {
    this.parts.push(bytes);
    this.bytes += bytes.length;
    if (this.bytes >= WRITE_BYTES) await this.flush();
  }

  async flush() {
    if (this.parts.length === 0) return;
    let joined = this.parts[0];
    if (this.parts.length > 1) {
      joined = new Uint8Array(this.bytes);
      let at = 0;
      for (const part of this.parts) {
        joined.set(part, at);
        at += part.length;
      }
    }
    this.parts = [];
    this.bytes = 0;
    await this.out(joined);
  }
}

async function pickedFile(name) {
  const handle = await window.showSaveFilePicker({suggestedName: name,
    types: [{description: 'Zip archive', accept: {'application/zip': ['.zip']}}]});
  const writable = await handle.createWritable();
  const gathered = new Gathered((bytes) => writable.write(bytes));
  return {
    write: (bytes) => gathered.write(bytes),
    close: async () => {
      await gathered.flush();
      await writable.close();
    },
    // The file the dialog made goes too, where the browser can remove it.
    abort: async () => {
      await writable.abort();
      if (handle.remove) await handle.remove();
    },
    where: handle.name,
  };
}

// The browser keeps a Blob's bytes where it likes (Chromium moves large
// ones to disk): the zip's pieces are gathered into a Blob every BLOB_BYTES.
const BLOB_BYTES = 64 << 20;

function downloadedFile(name) {
  const blobs = [];
  let parts = [];
  let bytes = 0;
  const gather = () => {
    blobs.push(new Blob(parts));
    parts = [];
    bytes = 0;
  };
  return {
    write(piece) {
      parts.push(piece);
      bytes += piece.length;
      if (bytes >= BLOB_BYTES) gather();
    },
    close() {
      gather();
      download(new Blob(blobs, {type: 'application/zip'}), name, 'application/zip');
    },
    abort() {
      blobs.splice(0);
      parts = [];
    },
    where: name,
  };
}

// The zip's zip64 records are written from this size on; a test lowers it
// (?zip64-from=BYTES) to try them on small zips.
const ZIP64_FROM = Number(new URLSearchParams(location.search).get('zip64-from')) || 0xffffffff;

// The entries as one zip of their stored bytes, under the names the tool
// extracts them to. With "Skip damaged entries" an entry that does not
// decode is left out and named.
async function saveZip(all) {
  const indices = all ? Array.from({length: listing.count}, (_, index) => index) : table.selectedIndices();
  if (indices.length === 0) {
    say(all ? 'The archive holds no entries.' : 'Nothing is selected.', 'error');
    return;
  }
  const base = listing.fileName.replace(/\.[^.]*$/, '') || listing.fileName;
  const zipName = `${base}${all ? '' : '-selected'}.zip`;
  let file;
  if (window.showSaveFilePicker) {
    try {
      file = await pickedFile(zipName);
    } catch (e) {
      if (e.name === 'AbortError') return;  // the choice was cancelled
      file = downloadedFile(zipName);
    }
  } else {
    file = downloadedFile(zipName);
  }
  await takeOut(indices, file, zipName, false);
}

// The entries into a folder chosen through the File System Access API, each
// file under the name the tool extracts it to, written under a name of the
// browser's until whole (createWritable), so that none is left partial.
async function saveToFolder() {
  const indices = table.selectedIndices().length > 0 ? table.selectedIndices() :
    Array.from({length: listing.count}, (_, index) => index);
  let folder;
  try {
    folder = await window.showDirectoryPicker({mode: 'readwrite'});
  } catch (e) {
    return;  // the choice was cancelled
  }
  let writable = null;
  let made = null;  // {into, name} of a file this run made, removed if it fails
  const drop = async () => {
    if (writable) await writable.abort();
    writable = null;
    // The browser may hold the file a moment after the abort: tried again.
    for (let tries = 0; made; ++tries) {
      try {
        await made.into.removeEntry(made.name);
        made = null;
      } catch (e) {
        if (tries === 20) throw e;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    }
  };
  const sink = {
    async begin({name}) {
      const parts = name.split('/').filter((part) => part !== '' && part !== '.');
      const base = parts.pop();
      let into = folder;
      for (const part of parts) into = await into.getDirectoryHandle(part, {create: true});
      let handle;
      try {
        handle = await into.getFileHandle(base);
        made = null;
      } catch (e) {
        handle = await into.getFileHandle(base, {create: true});
        made = {into, name: base};
      }
      writable = await handle.createWritable();
    },
    data: (bytes) => writable.write(bytes),
    async end() {
      await writable.close();
      writable = null;
      made = null;
    },
    failed: drop,
    abort: drop,
  };
  await takeOut(indices, sink, folder.name, true);
}

// Runs the worker's decoding of the entries into target: a file the zip is
// written to ({write, close, abort}), or with toFolder a file per entry
// ({begin, data, end, failed, abort}). Says what came out, and names the
// entries left out.
async function takeOut(indices, target, where, toFolder) {
  const skipped = [];
  const total = sum(indices.map((index) => listing.uSizes[index]));
  let zip = null;
  let entryName = '';
  let sink = target;
  if (!toFolder) {
    zip = new ZipWriter((bytes) => target.write(bytes), ZIP64_FROM);
    sink = {
      begin: ({name, size}) => zip.begin(name, size),
      data: (bytes) => zip.data(bytes),
      end: (crc) => zip.end(crc),
      failed: () => {},
    };
  }
  const onEvent = async (event) => {
    if (event.begin) {
      entryName = event.begin.name;
      await sink.begin(event.begin);
    } else if (event.data) {
      await sink.data(event.data);
    } else if (event.end !== undefined) {
      await sink.end(event.end);
    } else if (event.failed) {
      await sink.failed();
    } else if (event.skipped) {
      skipped.push(event.skipped);
    }
  };
  const verb = toFolder ? `Writing into ${where}` : `Writing ${where}`;
  // The check of every entry waits meanwhile (both decode the archive): it
  // starts again once the entries are out.
  const checking = checker !== null;
  stopCheck();
  if (checking) $('check').textContent = 'The check of every entry waits while entries are taken out…';
  const checkAgain = () => {
    if (checking && listing) checkArchive(lastFile, $('demo-key').checked);
  };
  try {
    await ask('entries', {indices, skipDamaged: $('skip-damaged').checked, droppable: toFolder},
        (done) => `${done === 0 ? `Reading ${plural(indices.length, 'entry', 'entries')}` : verb}: ` +
            `${formatSize(done)} of ${formatSize(total)}${entryName ? ` (${entryName})` : ''}…`,
        onEvent);
    if (zip) {
      $('progress-text').textContent = `Writing ${where}: its directory…`;
      await zip.finish();
      await target.close();
    }
  } catch (e) {
    try {
      await target.abort();
    } catch (ignored) {
      // nothing more can be dropped
    }
    say(toFolder && e.message.startsWith('Cancelled') ?
      `Cancelled: the files written into ${where} before stay, none of them partial.` : e.message, 'error');
    checkAgain();
    return;
  }
  checkAgain();
  const saved = indices.length - skipped.length;
  const said = toFolder ? `written into ${where}` : `downloaded as ${where}`;
  if (skipped.length === 0) {
    say(`${plural(saved, 'entry', 'entries')} ${said}.`);
    return;
  }
  const SHOWN = 20;
  const named = skipped.slice(0, SHOWN).map((entry) => entry.name).join(', ') +
      (skipped.length > SHOWN ? ` and ${formatCount(skipped.length - SHOWN)} more` : '');
  say(`${plural(saved, 'entry', 'entries')} ${said}; ` +
      `${plural(skipped.length, 'damaged entry', 'damaged entries')} left out: ${named}.`, 'error');
}

// ---- Packing a folder ------------------------------------------------------

// fromInput: the folder came from <input webkitdirectory>, which lists the
// files in an order of its own.
async function packFolder(folder, fromInput = false) {
  const {name, files} = folder;
  if (files.length === 0) {
    say(`${name}: no files to pack (names that begin with a dot are left out, with all under them).`, 'error');
    return;
  }
  say(`Packing ${name}: ${plural(files.length, 'file', 'files')}…`);
  try {
    const answer = await ask('pack', {
      files: storedNames(folder, $('keep-folder-name').checked),
      demo: $('demo-key').checked,
    }, (done, total) => `Packing ${name}: ${formatCount(done)} of ${formatCount(total || files.length)} files stored…`);
    download(answer.bytes, `${name}.qlx`);
    say(`${name}.qlx: ${plural(files.length, 'file', 'files')} packed, ${formatSize(answer.bytes.length)}.` +
        (fromInput ? ' This browser lists a folder\'s files in an order of its own: the archive holds ' +
            'the files the tool would store, perhaps in another order, so its bytes may differ from the tool\'s.' : ''));
  } catch (e) {
    say(`${name}: ${e.message}`, 'error');
  }
}

// While a folder's files are listed (a large folder takes a while), the
// progress line says how many were found, from the first moment.
async function readFolder(name, walk) {
  say(`Reading ${name}…`);
  const words = $('progress-text');
  $('progress').removeAttribute('value');
  words.textContent = `Reading ${name}: listing its files…`;
  $('working').hidden = false;
  let shown = 0;
  try {
    return await walk((count) => {
      const now = Date.now();
      if (now - shown < 100) return;
      shown = now;
      words.textContent = `Reading ${name}: ${plural(count, 'file', 'files')} found…`;
    });
  } finally {
    if (pending.size === 0) $('working').hidden = true;
  }
}

async function chooseFolder() {
  if (!window.showDirectoryPicker) {
    $('pack-input').click();
    return;
  }
  let handle;
  try {
    handle = await window.showDirectoryPicker();
  } catch (e) {
    return;  // the choice was cancelled
  }
  await packFolder(await readFolder(handle.name, (found) => filesOfDirectoryHandle(handle, found)));
}

// ---- Changing the archive ---------------------------------------------------

// Each change makes a new archive from the one on show, through the tool's
// own add and delete, and shows it; the file opened is never written. Its
// bytes are those the tool's steps give: "Download archive" hands them out.
async function changeArchive(fields, words, done) {
  const name = listing.fileName;
  closePreview();
  say(`${name}: changing…`);
  try {
    const answer = await ask('edit', {file: lastFile, demo: $('demo-key').checked, ...fields}, words);
    lastFile = answer.file;
    showListing(answer, name, true);
    say(`${name}: ${done}, ${plural(listing.count, 'entry', 'entries')} now; ` +
        '"Download archive" saves it.');
  } catch (e) {
    say(`${name}: ${e.message} The archive is as it was.`, 'error');
  }
}

// Files added go into the folder chosen in the tree, under their names.
function addFiles(files) {
  if (files.length === 0) return;
  const into = table.folder;
  const add = files.map((file) => ({storedName: into + file.name, file}));
  changeArchive({add}, (done, total) => `Adding: ${formatCount(done)} of ${formatCount(total || add.length)} files stored…`,
      `${plural(add.length, 'file', 'files')} added${into ? ` to ${into}` : ''}`);
}

// A folder added keeps its name before its files' names, as the tool's add
// of a folder stores them.
function addFolder(folder) {
  if (!folder) return;
  if (folder.files.length === 0) {
    say(`${folder.name}: no files to add (names that begin with a dot are left out, with all under them).`, 'error');
    return;
  }
  const into = table.folder;
  const add = storedNames(folder, true).map(({storedName, file}) => ({storedName: into + storedName, file}));
  changeArchive({add}, (done, total) => `Adding ${folder.name}: ${formatCount(done)} of ` +
      `${formatCount(total || add.length)} files stored…`,
  `${folder.name}: ${plural(add.length, 'file', 'files')} added${into ? ` to ${into}` : ''}`);
}

async function chooseFolderToAdd() {
  if (!window.showDirectoryPicker) {
    $('add-folder-input').click();
    return;
  }
  let handle;
  try {
    handle = await window.showDirectoryPicker();
  } catch (e) {
    return;  // the choice was cancelled
  }
  addFolder(await readFolder(handle.name, (found) => filesOfDirectoryHandle(handle, found)));
}

function deleteSelected() {
  const indices = table.selectedIndices();
  if (indices.length === 0) return;
  changeArchive({delete: indices}, null, `${plural(indices.length, 'entry', 'entries')} deleted`);
}

// The one selected entry's bytes become the file's: the entry (every entry
// of its name) is removed and the file added under its name, at the end.
function replaceSelected(file) {
  const [index] = table.selectedIndices();
  if (!file || index === undefined) return;
  changeArchive({replace: index, with: file}, null, `${listing.names[index]} replaced by ${file.name}`);
}

function saveArchive() {
  download(lastFile, listing.fileName);
  say(`${listing.fileName}: the changed archive downloaded.`);
}

// ---- Wiring -----------------------------------------------------------------

$('open-button').addEventListener('click', () => $('open-file').click());
$('open-file').addEventListener('change', (event) => {
  const [file] = event.target.files;
  event.target.value = '';
  if (file) openArchive(file);
});
$('pack-folder').addEventListener('click', chooseFolder);
$('pack-input').addEventListener('change', (event) => {
  const folder = filesOfFolderInput(event.target.files);
  event.target.value = '';
  if (folder) packFolder(folder, true);
});
$('filter').addEventListener('input', () => listing && table.filter($('filter').value));
$('demo-key').addEventListener('change', () => lastFile && openArchive(lastFile, changedHere));
$('download-selected').addEventListener('click', () => saveZip(false));
$('download-all').addEventListener('click', () => saveZip(true));
$('extract-folder').addEventListener('click', saveToFolder);
$('extract-folder').hidden = !window.showDirectoryPicker;
$('add-files').addEventListener('click', () => $('add-files-input').click());
$('add-files-input').addEventListener('change', (event) => {
  const files = [...event.target.files];
  event.target.value = '';
  addFiles(files);
});
$('add-folder').addEventListener('click', chooseFolderToAdd);
$('add-folder-input').addEventListener('change', (event) => {
  const folder = filesOfFolderInput(event.target.files);
  event.target.value = '';
  addFolder(folder);
});
$('replace-entry').addEventListener('click', () => $('replace-input').click());
$('replace-input').addEventListener('change', (event) => {
  const [file] = event.target.files;
  event.target.value = '';
  replaceSelected(file);
});
$('delete-selected').addEventListener('click', deleteSelected);
$('save-archive').addEventListener('click', saveArchive);
$('cancel').addEventListener('click', cancelWork);
$('viewer-close').addEventListener('click', () => {
  closePreview();
  table.focusCurrent();
});
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && closePreview()) table.focusCurrent();
});

document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const [item] = event.dataTransfer.items;
  const entry = item && item.webkitGetAsEntry && item.webkitGetAsEntry();
  if (entry && entry.isDirectory) {
    await packFolder(await readFolder(entry.name, (found) => filesOfDroppedEntry(entry, found)));
  } else if (event.dataTransfer.files.length > 0) {
    await openArchive(event.dataTransfer.files[0]);
  }
});

say('Open an archive, or drop one here.');
