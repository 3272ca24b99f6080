// The page: opens an archive, shows and filters its entries, previews them,
// takes entries out, and packs a folder. The archive work runs in worker.js.
import {filesOfDirectoryHandle, filesOfDroppedEntry, filesOfFolderInput, storedNames} from './folder_walk.js';
import {EntryTable, formatCount, formatRatio, formatSize, plural} from './entry_table.js';
import {FolderTree} from './folder_tree.js';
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
    pending.delete(answer.id);
    if (answer.ok) request.resolve(answer);
    else request.reject(new Error(answer.message));
  };
  worker.onerror = (event) => {
    const message = event.message || 'The page could not start its worker.';
    for (const request of pending.values()) request.reject(new Error(message));
    pending.clear();
  };
}
wireWorker();

// Sends a request; a progress bar, its words and a cancel button show once
// it takes longer than a moment. words(done, total) says where it is.
function ask(op, fields, words = null) {
  const id = nextId++;
  const progress = $('progress');
  const timer = setTimeout(() => {
    progress.removeAttribute('value');
    $('working').hidden = false;
  }, 150);
  return new Promise((resolve, reject) => {
    pending.set(id, {
      resolve, reject,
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
async function cancelWork() {
  worker.terminate();
  const cancelled = [...pending.values()];
  pending.clear();
  wireWorker();
  for (const request of cancelled) request.reject(new Error('Cancelled: nothing was written.'));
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
let lastFile = null;  // the archive last opened or tried: a key switch reopens it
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
}

async function openArchive(file) {
  lastFile = file;
  say(`Opening ${file.name}…`);
  closePreview();
  try {
    const answer = await ask('open', {file, demo: $('demo-key').checked});
    listing = {...answer, fileName: file.name};
  } catch (e) {
    listing = null;
    $('archive').hidden = true;
    say(`${file.name}: ${e.message}`, 'error');
    return;
  }
  $('filter').value = '';
  const type = `${listing.type}${TYPE_DESCRIPTIONS[Math.min(listing.type, 2)]}`;
  $('summary').textContent = `${file.name}: type ${type}, ${plural(listing.count, 'entry', 'entries')}, ` +
      `${sizes(sum(listing.cSizes), sum(listing.uSizes))}.`;
  $('archive').hidden = false;
  table.show(listing);
  folders.show(listing.names);
  $('panes').classList.toggle('with-folders', !$('folders').hidden);
  if (listing.keyWarning) {
    say(`${file.name}: ${listing.keyWarning} ` +
        `Try the ${$('demo-key').checked ? 'full' : 'demo'} key.`, 'error');
  } else {
    say(`${file.name}: ${plural(listing.count, 'entry', 'entries')}.`);
  }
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

// all: every entry, as ARCHIVE.zip; otherwise the selection, as
// ARCHIVE-selected.zip, so that the two never take each other's name.
async function saveZip(all) {
  const indices = all ? Array.from({length: listing.count}, (_, index) => index) : table.selectedIndices();
  if (indices.length === 0) {
    say(all ? 'The archive holds no entries.' : 'Nothing is selected.', 'error');
    return;
  }
  try {
    const answer = await ask('zip', {indices, skipDamaged: $('skip-damaged').checked},
        (done, total) => `Zipping: ${formatCount(done)} of ${formatCount(total || indices.length)} entries read…`);
    const base = listing.fileName.replace(/\.[^.]*$/, '') || listing.fileName;
    const zipName = `${base}${all ? '' : '-selected'}.zip`;
    download(answer.bytes, zipName, 'application/zip');
    const {skipped} = answer;
    const saved = indices.length - skipped.length;
    if (skipped.length === 0) {
      say(`${plural(saved, 'entry', 'entries')} downloaded as ${zipName}.`);
      return;
    }
    const SHOWN = 20;
    const named = skipped.slice(0, SHOWN).map((entry) => entry.name).join(', ') +
        (skipped.length > SHOWN ? ` and ${formatCount(skipped.length - SHOWN)} more` : '');
    say(`${plural(saved, 'entry', 'entries')} downloaded as ${zipName}; ` +
        `${plural(skipped.length, 'damaged entry', 'damaged entries')} left out: ${named}.`, 'error');
  } catch (e) {
    say(e.message, 'error');
  }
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
  say(`Reading ${handle.name}…`);
  await packFolder(await filesOfDirectoryHandle(handle));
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
$('demo-key').addEventListener('change', () => lastFile && openArchive(lastFile));
$('download-selected').addEventListener('click', () => saveZip(false));
$('download-all').addEventListener('click', () => saveZip(true));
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
    say(`Reading ${entry.name}…`);
    await packFolder(await filesOfDroppedEntry(entry));
  } else if (event.dataTransfer.files.length > 0) {
    await openArchive(event.dataTransfer.files[0]);
  }
});

say('Open an archive, or drop one here.');
