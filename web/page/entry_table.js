// The table of an archive's entries: filtered, sorted, and drawn a screenful
// at a time, so that an archive of 100,000 entries scrolls as one of ten.
// Only the rows in sight (and a few around them) are in the document; two
// spacer rows stand for the others, so the scroll bar is the whole table's.
//
// Rows take the focus one at a time (the current row has tabindex 0): the
// arrow keys, Page Up/Down, Home and End move it, Enter shows the entry and
// Space selects it.

const FALLBACK_ROW_HEIGHT = 32;  // px, th and td in style.css
const EXTRA_ROWS = 8;            // drawn above and below those in sight

const numberFormat = new Intl.NumberFormat('en');

export function formatCount(n) {
  return numberFormat.format(n);
}

// Bytes for people: "512 B", "1.5 KiB", "120 KiB", "3.25 MiB".
export function formatSize(bytes) {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    ++unit;
  }
  if (unit === 0) return `${value} B`;
  const digits = value < 10 ? 2 : value < 100 ? 1 : 0;
  return `${value.toFixed(digits)} ${units[unit]}`;
}

// The stored size as a share of the file's size; none for an empty file.
export function formatRatio(cSize, uSize) {
  return uSize === 0 ? '–' : `${Math.round((100 * cSize) / uSize)}%`;
}

export function plural(n, one, many) {
  return `${formatCount(n)} ${n === 1 ? one : many}`;
}

export class EntryTable {
  // listing: {count, names, cSizes, uSizes}; on: {preview(index),
  // save(index), changed()} called when the user asks for an entry, or
  // when what is shown or selected changes.
  constructor(elements, on) {
    this.table = elements.table;
    this.scroller = elements.scroller;
    this.selectAll = elements.selectAll;
    this.body = this.table.tBodies[0];
    this.on = on;
    this.listing = null;
    this.order = [];          // entry indices in the table's order
    this.sortKey = 'index';   // the archive's own order
    this.sortUp = true;
    this.needle = '';
    this.folder = '';         // only names that begin with it are shown
    this.selected = new Set();
    this.current = 0;         // position (in order) of the row that takes the focus
    this.previewed = -1;      // entry index shown in the preview
    this.rowHeight = FALLBACK_ROW_HEIGHT;
    this.drawn = {first: -1, last: -1};
    this.lowerNames = null;

    this.scroller.addEventListener('scroll', () => this.draw(false), {passive: true});
    new ResizeObserver(() => this.draw(false)).observe(this.scroller);
    this.body.addEventListener('click', (event) => this.clicked(event));
    this.body.addEventListener('keydown', (event) => this.keyed(event));
    this.selectAll.addEventListener('change', () => this.selectShown(this.selectAll.checked));
    for (const button of this.table.tHead.querySelectorAll('button[data-sort]')) {
      button.addEventListener('click', () => this.sortBy(button.dataset.sort));
    }
  }

  show(listing) {
    this.listing = listing;
    this.lowerNames = null;
    this.selected.clear();
    this.sortKey = 'index';
    this.sortUp = true;
    this.needle = '';
    this.folder = '';
    this.current = 0;
    this.previewed = -1;
    this.table.setAttribute('aria-rowcount', String(listing.count + 1));
    this.refresh();
  }

  filter(text) {
    this.needle = text.toLowerCase();
    this.current = 0;
    this.refresh();
  }

  // Shows only the entries under folder ('' for all of them).
  setFolder(folder) {
    this.folder = folder;
    this.current = 0;
    this.refresh();
  }

  sortBy(key) {
    this.sortUp = this.sortKey === key ? !this.sortUp : true;
    this.sortKey = key;
    this.current = 0;
    this.refresh();
  }

  lower() {
    if (!this.lowerNames) this.lowerNames = this.listing.names.map((name) => name.toLowerCase());
    return this.lowerNames;
  }

  // Names ignore case first, then the exact name decides, then the archive's
  // order; sizes and ratios fall back on the archive's order too.
  compare(key) {
    const {names, cSizes, uSizes} = this.listing;
    if (key === 'name') {
      const lower = this.lower();
      return (a, b) => (lower[a] < lower[b] ? -1 : lower[a] > lower[b] ? 1 :
        names[a] < names[b] ? -1 : names[a] > names[b] ? 1 : a - b);
    }
    if (key === 'ratio') {
      const ratio = (i) => (uSizes[i] === 0 ? Infinity : cSizes[i] / uSizes[i]);
      return (a, b) => ratio(a) - ratio(b) || a - b;
    }
    if (key === 'index') return (a, b) => a - b;
    const values = key === 'cSize' ? cSizes : uSizes;
    return (a, b) => values[a] - values[b] || a - b;
  }

  refresh() {
    const {count} = this.listing;
    const order = [];
    if (this.needle || this.folder) {
      const lower = this.lower();
      const {names} = this.listing;
      for (let index = 0; index < count; ++index) {
        if (names[index].startsWith(this.folder) && lower[index].includes(this.needle)) order.push(index);
      }
    } else {
      for (let index = 0; index < count; ++index) order.push(index);
    }
    if (this.sortKey !== 'index') order.sort(this.compare(this.sortKey));
    if (!this.sortUp) order.reverse();
    this.order = order;
    for (const button of this.table.tHead.querySelectorAll('button[data-sort]')) {
      const header = button.closest('th');
      if (button.dataset.sort === this.sortKey) {
        header.setAttribute('aria-sort', this.sortUp ? 'ascending' : 'descending');
      } else {
        header.removeAttribute('aria-sort');
      }
    }
    this.scroller.scrollTop = 0;
    this.draw(true);
    this.selectionChanged();
  }

  // ---- Drawing ---------------------------------------------------------

  range() {
    const headHeight = this.table.tHead.offsetHeight;
    const top = Math.max(0, this.scroller.scrollTop - headHeight);
    const first = Math.max(0, Math.floor(top / this.rowHeight) - EXTRA_ROWS);
    const last = Math.min(this.order.length,
        Math.ceil((top + this.scroller.clientHeight) / this.rowHeight) + EXTRA_ROWS);
    return {first, last};
  }

  // keep: the focused row's place and part, when a drawing that took the
  // focus away draws again.
  draw(force, keep = null) {
    if (!this.listing) return;
    const {first, last} = this.range();
    if (!force && first === this.drawn.first && last === this.drawn.last) return;
    const focused = this.body.contains(document.activeElement) ? document.activeElement : null;
    const focusedPos = keep ? keep.pos : focused ? Number(focused.closest('tr').dataset.pos) : -1;
    const focusedPart = keep ? keep.part :
        focused ? (focused.matches('tr') ? 'tr' : focused.matches('button') ? 'button' : 'input') : '';
    const refocus = focusedPos >= 0 ? {pos: focusedPos, part: focusedPart} : null;

    const rows = document.createDocumentFragment();
    rows.append(this.spacer(first));
    for (let pos = first; pos < last; ++pos) rows.append(this.row(pos));
    rows.append(this.spacer(this.order.length - last));
    this.body.replaceChildren(rows);
    this.drawn = {first, last};

    // Rows are as high as the style makes them: measured once, and drawn
    // again if the guess was wrong.
    const sample = this.body.rows[1];
    if (sample && sample.dataset.pos !== undefined) {
      const height = sample.getBoundingClientRect().height;
      if (height > 0 && Math.abs(height - this.rowHeight) > 0.01) {
        this.rowHeight = height;
        this.draw(true, refocus);
        return;
      }
    }
    // The box may have grown with its rows (its height follows them up to
    // a limit): those now in sight are drawn too.
    const grown = this.range();
    if (grown.first !== first || grown.last !== last) {
      this.draw(false, refocus);
      return;
    }
    if (focusedPos >= first && focusedPos < last) {
      const row = this.rowAt(focusedPos);
      const target = focusedPart === 'tr' ? row : row.querySelector(focusedPart);
      target.focus({preventScroll: true});
    } else if (refocus) {
      this.scroller.focus({preventScroll: true});
    }
  }

  spacer(rows) {
    const row = document.createElement('tr');
    row.className = 'spacer';
    row.setAttribute('aria-hidden', 'true');
    const cell = document.createElement('td');
    cell.colSpan = 7;
    cell.style.height = `${rows * this.rowHeight}px`;
    row.append(cell);
    return row;
  }

  row(pos) {
    const {names, cSizes, uSizes} = this.listing;
    const index = this.order[pos];
    const name = names[index];
    const row = document.createElement('tr');
    row.dataset.index = index;
    row.dataset.pos = pos;
    row.tabIndex = pos === this.current ? 0 : -1;
    row.setAttribute('aria-rowindex', String(pos + 2));
    if (index === this.previewed) row.classList.add('active');

    const check = document.createElement('input');
    check.type = 'checkbox';
    check.checked = this.selected.has(index);
    check.tabIndex = row.tabIndex;
    check.setAttribute('aria-label', `Select ${name}`);
    const save = document.createElement('button');
    save.type = 'button';
    save.className = 'save';
    save.textContent = 'Download';
    save.tabIndex = row.tabIndex;
    save.setAttribute('aria-label', `Download ${name}`);

    const cell = (className, text, title) => {
      const td = document.createElement('td');
      td.className = className;
      if (text !== undefined) td.textContent = text;
      if (title) td.title = title;
      return td;
    };
    const checkCell = cell('check');
    checkCell.append(check);
    const saveCell = cell('save-cell');
    saveCell.append(save);
    // The name in two parts, so that a long folder is cut before the file's
    // own name is.
    const nameCell = cell('name', undefined, name);
    const parts = document.createElement('div');
    const slash = name.lastIndexOf('/') + 1;
    const folder = document.createElement('span');
    folder.className = 'folder';
    folder.textContent = name.slice(0, slash);
    const base = document.createElement('span');
    base.className = 'base';
    base.textContent = name.slice(slash);
    parts.append(folder, base);
    nameCell.append(parts);
    row.append(checkCell,
        cell('index number', String(index + 1)),
        nameCell,
        cell('csize number', formatSize(cSizes[index]), `${cSizes[index]} bytes`),
        cell('usize number', formatSize(uSizes[index]), `${uSizes[index]} bytes`),
        cell('ratio number', formatRatio(cSizes[index], uSizes[index])),
        saveCell);
    return row;
  }

  rowAt(pos) {
    return this.body.querySelector(`tr[data-pos="${pos}"]`);
  }

  // ---- The current row and the keyboard ---------------------------------

  // Makes the row at pos the one that takes the focus, scrolled into sight.
  moveTo(pos, focus = true) {
    if (this.order.length === 0) return;
    pos = Math.max(0, Math.min(this.order.length - 1, pos));
    this.current = pos;
    const headHeight = this.table.tHead.offsetHeight;
    const top = pos * this.rowHeight;
    const view = this.scroller.clientHeight - headHeight;
    if (top < this.scroller.scrollTop) {
      this.scroller.scrollTop = top;
    } else if (top + this.rowHeight > this.scroller.scrollTop + view) {
      this.scroller.scrollTop = top + this.rowHeight - view;
    }
    this.draw(true);
    if (focus) this.rowAt(pos).focus({preventScroll: true});
  }

  keyed(event) {
    const row = event.target.closest('tr');
    if (!row || row.dataset.pos === undefined) return;
    const pos = Number(row.dataset.pos);
    const page = Math.max(1, Math.floor((this.scroller.clientHeight - this.table.tHead.offsetHeight) / this.rowHeight) - 1);
    if (event.target !== row) return;  // the row's checkbox and button keep their keys
    const moves = {ArrowDown: pos + 1, ArrowUp: pos - 1, PageDown: pos + page, PageUp: pos - page,
      Home: 0, End: this.order.length - 1};
    if (event.key in moves) {
      event.preventDefault();
      this.moveTo(moves[event.key]);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      this.preview(pos);
    } else if (event.key === ' ') {
      event.preventDefault();
      this.toggle(Number(row.dataset.index), !this.selected.has(Number(row.dataset.index)));
      row.querySelector('input').checked = this.selected.has(Number(row.dataset.index));
    }
  }

  clicked(event) {
    const row = event.target.closest('tr');
    if (!row || row.dataset.pos === undefined) return;
    const index = Number(row.dataset.index);
    const pos = Number(row.dataset.pos);
    this.setCurrent(pos);
    if (event.target.matches('input[type=checkbox]')) {
      this.toggle(index, event.target.checked);
    } else if (event.target.matches('button.save')) {
      this.on.save(index);
    } else {
      this.preview(pos);
    }
  }

  preview(pos) {
    const index = this.order[pos];
    this.previewed = index;
    for (const row of this.body.querySelectorAll('tr.active')) row.classList.remove('active');
    const row = this.rowAt(pos);
    if (row) row.classList.add('active');
    this.on.preview(index);
  }

  // Only the current row and its checkbox and button are in the Tab order.
  setCurrent(pos) {
    this.current = pos;
    for (const row of this.body.querySelectorAll('tr[data-pos]')) {
      const tabIndex = Number(row.dataset.pos) === pos ? 0 : -1;
      row.tabIndex = tabIndex;
      for (const control of row.querySelectorAll('input, button')) control.tabIndex = tabIndex;
    }
  }

  // Focuses the current row, as after the preview closes.
  focusCurrent() {
    if (this.order.length > 0) this.moveTo(this.current);
  }

  // ---- Selection ---------------------------------------------------------

  toggle(index, on) {
    if (on) this.selected.add(index);
    else this.selected.delete(index);
    this.selectionChanged();
  }

  selectShown(on) {
    for (const index of this.order) {
      if (on) this.selected.add(index);
      else this.selected.delete(index);
    }
    for (const box of this.body.querySelectorAll('input[type=checkbox]')) box.checked = on;
    this.selectionChanged();
  }

  selectionChanged() {
    let shownSelected = 0;
    for (const index of this.order) if (this.selected.has(index)) ++shownSelected;
    this.selectAll.checked = this.order.length > 0 && shownSelected === this.order.length;
    this.selectAll.indeterminate = shownSelected > 0 && shownSelected < this.order.length;
    this.on.changed();
  }

  // The selected entries in the archive's order.
  selectedIndices() {
    return [...this.selected].sort((a, b) => a - b);
  }

  selectedSizes() {
    let cSize = 0;
    let uSize = 0;
    for (const index of this.selected) {
      cSize += this.listing.cSizes[index];
      uSize += this.listing.uSizes[index];
    }
    return {cSize, uSize};
  }
}
