// The page: opens an archive, shows and filters its entries, takes entries
// out, and packs a folder. The archive work runs in worker.js.
import {filesOfDirectoryHandle, filesOfDroppedEntry, filesOfFolderInput, storedNames} from './folder_walk.js';
import {hexView, looksLikeText} from './entry_view.js';

const TYPE_DESCRIPTIONS = [' (Straight forward)', ' (Encrypted, not compressed)',
  ' (Encrypted and compressed)'];
const SHOWN_ROWS = 1000;
const PREVIEW_BYTES = 64 * 1024;
const HEX_BYTES = 4096;

const $ = (id) => document.getElementById(id);

// ---- The worker -------------------------------------------------------------

const worker = new Worker('worker.js');
const pending = new Map();
let nextId = 1;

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

// Sends a request; a progress bar shows once it takes longer than a moment.
function ask(op, fields) {
  const id = nextId++;
  const progress = $('progress');
  const timer = setTimeout(() => {
    progress.removeAttribute('value');
    progress.hidden = false;
  }, 150);
  return new Promise((resolve, reject) => {
    pending.set(id, {
      resolve, reject,
      onProgress(done, total) {
        progress.max = total;
        progress.value = done;
      },
    });
    worker.postMessage({id, op, ...fields});
  }).finally(() => {
    clearTimeout(timer);
    if (pending.size === 0) progress.hidden = true;
  });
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
let order = [];      // indices in the table's order
let sortKey = null;
let sortUp = true;
const selected = new Set();

let lastFile = null;  // the archive last opened or tried: a key switch reopens it

async function openArchive(file) {
  lastFile = file;
  say(`Opening ${file.name}…`);
  $('viewer').hidden = true;
  try {
    const answer = await ask('open', {file, demo: $('demo-key').checked});
    listing = {...answer, fileName: file.name};
  } catch (e) {
    listing = null;
    $('archive').hidden = true;
    say(`${file.name}: ${e.message}`, 'error');
    return;
  }
  selected.clear();
  sortKey = null;
  $('filter').value = '';
  $('summary').textContent =
      `ArchiveType\t\t: ${listing.type}${TYPE_DESCRIPTIONS[Math.min(listing.type, 2)]}\n` +
      `FileCount\t\t: ${listing.count}`;
  $('archive').hidden = false;
  showTable();
  if (listing.keyWarning) {
    say(`${file.name}: ${listing.keyWarning} ` +
        `Try the ${$('demo-key').checked ? 'full' : 'demo'} key.`, 'error');
  } else {
    say(`${file.name}: ${listing.count} entries.`);
  }
}

function compareBy(key) {
  if (key === 'name') {
    const names = listing.names;
    return (a, b) => (names[a] < names[b] ? -1 : names[a] > names[b] ? 1 : a - b);
  }
  const values = key === 'cSize' ? listing.cSizes : listing.uSizes;
  return (a, b) => values[a] - values[b] || a - b;
}

function showTable() {
  const needle = $('filter').value.toLowerCase();
  order = [];
  for (let index = 0; index < listing.count; ++index) {
    if (!needle || listing.names[index].toLowerCase().includes(needle)) order.push(index);
  }
  if (sortKey) {
    order.sort(compareBy(sortKey));
    if (!sortUp) order.reverse();
  }
  for (const header of document.querySelectorAll('#entries th[data-sort]')) {
    header.classList.toggle('up', header.dataset.sort === sortKey && sortUp);
    header.classList.toggle('down', header.dataset.sort === sortKey && !sortUp);
  }
  const body = document.createDocumentFragment();
  for (const index of order.slice(0, SHOWN_ROWS)) {
    const row = document.createElement('tr');
    row.dataset.index = index;
    const check = document.createElement('input');
    check.type = 'checkbox';
    check.checked = selected.has(index);
    const name = document.createElement('td');
    name.className = 'name';
    name.textContent = listing.names[index];
    name.title = 'Show this entry';
    const cSize = document.createElement('td');
    cSize.className = 'csize number';
    cSize.textContent = listing.cSizes[index];
    const uSize = document.createElement('td');
    uSize.className = 'usize number';
    uSize.textContent = listing.uSizes[index];
    const save = document.createElement('button');
    save.type = 'button';
    save.className = 'save';
    save.textContent = 'Download';
    const checkCell = document.createElement('td');
    checkCell.append(check);
    const saveCell = document.createElement('td');
    saveCell.append(save);
    row.append(checkCell, name, cSize, uSize, saveCell);
    body.append(row);
  }
  $('entries').tBodies[0].replaceChildren(body);
  $('shown').textContent = order.length > SHOWN_ROWS ?
      `Showing ${SHOWN_ROWS} of ${order.length} entries: narrow them with the filter.` :
      `${order.length} of ${listing.count} entries shown, ${selected.size} selected.`;
  $('select-all').checked = order.length > 0 && order.every((index) => selected.has(index));
}

async function showEntry(index) {
  const name = listing.names[index];
  try {
    const {bytes} = await ask('read', {index});
    const preview = bytes.subarray(0, PREVIEW_BYTES);
    $('viewer-title').textContent = `${name} (${bytes.length} bytes)`;
    const content = $('viewer-content');
    if (looksLikeText(preview)) {
      content.className = 'text';
      content.textContent = new TextDecoder().decode(preview) +
          (bytes.length > PREVIEW_BYTES ? '\n…' : '');
    } else {
      content.className = 'hex';
      content.textContent = hexView(bytes.subarray(0, HEX_BYTES)) +
          (bytes.length > HEX_BYTES ? '\n…' : '');
    }
    $('viewer').hidden = false;
    say(`${name}: shown.`);
  } catch (e) {
    say(`${name}: ${e.message}`, 'error');
  }
}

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

async function saveZip(indices) {
  if (indices.length === 0) {
    say('Nothing is selected.', 'error');
    return;
  }
  try {
    const answer = await ask('zip', {indices});
    const zipName = listing.fileName.replace(/\.[^.]*$/, '') + '.zip';
    download(answer.bytes, zipName, 'application/zip');
    say(`${indices.length} entries downloaded as ${zipName}.`);
  } catch (e) {
    say(e.message, 'error');
  }
}

// ---- Packing a folder ------------------------------------------------------

async function packFolder(folder) {
  const {name, files} = folder;
  if (files.length === 0) {
    say(`${name}: No files Found!`, 'error');
    return;
  }
  say(`Packing ${name}: ${files.length} files…`);
  try {
    const answer = await ask('pack', {
      files: storedNames(folder, $('keep-folder-name').checked),
      demo: $('demo-key').checked,
    });
    download(answer.bytes, `${name}.qlx`);
    say(`${name}.qlx: ${files.length} files packed, ${answer.bytes.length} bytes.`);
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
  await packFolder(await filesOfDirectoryHandle(handle));
}

// ---- Wiring -----------------------------------------------------------------

$('open-file').addEventListener('change', (event) => {
  const [file] = event.target.files;
  event.target.value = '';
  if (file) openArchive(file);
});
$('pack-folder').addEventListener('click', chooseFolder);
$('pack-input').addEventListener('change', (event) => {
  const folder = filesOfFolderInput(event.target.files);
  event.target.value = '';
  if (folder) packFolder(folder);
});
$('filter').addEventListener('input', () => listing && showTable());
$('demo-key').addEventListener('change', () => lastFile && openArchive(lastFile));
for (const header of document.querySelectorAll('#entries th[data-sort]')) {
  header.addEventListener('click', () => {
    sortUp = sortKey === header.dataset.sort ? !sortUp : true;
    sortKey = header.dataset.sort;
    showTable();
  });
}
$('select-all').addEventListener('change', (event) => {
  for (const index of order) {
    if (event.target.checked) selected.add(index);
    else selected.delete(index);
  }
  showTable();
});
$('entries').tBodies[0].addEventListener('click', (event) => {
  const row = event.target.closest('tr');
  if (!row) return;
  const index = Number(row.dataset.index);
  if (event.target.matches('input[type=checkbox]')) {
    if (event.target.checked) selected.add(index);
    else selected.delete(index);
    $('shown').textContent = `${order.length} of ${listing.count} entries shown, ` +
        `${selected.size} selected.`;
  } else if (event.target.matches('button.save')) {
    saveEntry(index);
  } else if (event.target.closest('td.name')) {
    showEntry(index);
  }
});
$('download-selected').addEventListener('click',
    () => saveZip([...selected].sort((a, b) => a - b)));
$('download-all').addEventListener('click',
    () => saveZip(Array.from({length: listing.count}, (_, index) => index)));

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
    await packFolder(await filesOfDroppedEntry(entry));
  } else if (event.dataTransfer.files.length > 0) {
    await openArchive(event.dataTransfer.files[0]);
  }
});

say('Open an archive, or drop one here.');
