// The files of a folder to pack, in the order the tool's scan stores them:
// depth-first, each folder's entries in the order the host lists them, a
// subfolder's files where the subfolder stands among its siblings, nothing
// sorted. Names that begin with a dot are skipped with everything under them.
// A folder is {name, files: [{path, file}]}, path relative to the folder,
// '/'-separated.

function skipped(name) {
  return name === '' || name.startsWith('.');
}

// A folder dropped on the page (a FileSystemDirectoryEntry): its reader
// gives the entries in the host's order, a batch at a time.
// found(count), where given, hears how many files were found so far.
export async function filesOfDroppedEntry(folder, found = () => {}) {
  const files = [];
  const walk = async (directory, prefix) => {
    const reader = directory.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (batch.length === 0) return;
      for (const entry of batch) {
        if (skipped(entry.name)) continue;
        if (entry.isDirectory) {
          await walk(entry, `${prefix}${entry.name}/`);
        } else if (entry.isFile) {
          const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
          files.push({path: prefix + entry.name, file});
          found(files.length);
        }
      }
    }
  };
  await walk(folder, '');
  return {name: folder.name, files};
}

// A folder chosen through the File System Access API.
export async function filesOfDirectoryHandle(folder, found = () => {}) {
  const files = [];
  const walk = async (directory, prefix) => {
    for await (const entry of directory.values()) {
      if (skipped(entry.name)) continue;
      if (entry.kind === 'directory') {
        await walk(entry, `${prefix}${entry.name}/`);
      } else {
        files.push({path: prefix + entry.name, file: await entry.getFile()});
        found(files.length);
      }
    }
  };
  await walk(folder, '');
  return {name: folder.name, files};
}

// A folder chosen through <input webkitdirectory>, where the File System
// Access API is missing. The browser lists only the files, each with its
// path: the tree is rebuilt and walked with each folder's entries in the
// order they first appear, the nearest to the host's order it tells.
export function filesOfFolderInput(fileList) {
  if (fileList.length === 0) return null;
  const root = new Map();
  let name = '';
  for (const file of fileList) {
    const parts = file.webkitRelativePath.split('/');
    name = parts.shift();
    if (parts.some(skipped)) continue;
    let folder = root;
    for (const part of parts.slice(0, -1)) {
      if (!folder.has(part)) folder.set(part, new Map());
      folder = folder.get(part);
    }
    folder.set(parts[parts.length - 1], file);
  }
  const files = [];
  const walk = (folder, prefix) => {
    for (const [part, value] of folder) {
      if (value instanceof Map) walk(value, `${prefix}${part}/`);
      else files.push({path: prefix + part, file: value});
    }
  };
  walk(root, '');
  return {name, files};
}

// The names the archive stores: relative to the folder, as packing a dropped
// folder does, or led by the folder's name, as "quarlix -c" given the folder
// by its name does.
export function storedNames(folder, keepFolderName) {
  const lead = keepFolderName ? `${folder.name}/` : '';
  return folder.files.map(({path, file}) => ({storedName: lead + path, file}));
}
