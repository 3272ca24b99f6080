// The archive's folders as a tree beside the table: choosing a folder shows
// only the entries under it. Folders come from the names ('/' separates
// them); each shows how many entries lie under it. Only the folders of open
// branches are in the document.
//
// Keyboard, as a tree view: Up and Down move, Right opens a folder or goes
// into it, Left closes it or goes to its parent, Home and End go to the
// ends, Enter or Space chooses.

function makeNode(name, path, parent) {
  return {name, path, parent, children: new Map(), count: 0, open: false};
}

export class FolderTree {
  // onChoose(path): path is '' for every entry, or a folder's name with its
  // trailing '/'.
  constructor(element, onChoose) {
    this.element = element;
    this.onChoose = onChoose;
    this.root = null;
    this.chosen = null;
    this.current = null;  // the node that takes the focus
    element.addEventListener('click', (event) => this.clicked(event));
    element.addEventListener('keydown', (event) => this.keyed(event));
  }

  // Builds the tree of names; hides it when no name has a folder.
  show(names) {
    const root = makeNode('All entries', '', null);
    root.open = true;
    let folders = 0;
    for (const name of names) {
      ++root.count;
      let node = root;
      let start = 0;
      for (let slash = name.indexOf('/'); slash >= 0; slash = name.indexOf('/', start)) {
        const part = name.slice(start, slash);
        start = slash + 1;
        let child = node.children.get(part);
        if (!child) {
          child = makeNode(part === '' ? '(empty name)' : part, name.slice(0, slash + 1), node);
          node.children.set(part, child);
          ++folders;
        }
        ++child.count;
        node = child;
      }
    }
    this.root = root;
    this.chosen = root;
    this.current = root;
    this.element.hidden = folders === 0;
    this.draw();
  }

  // The nodes on show, in order, with their depth.
  visible() {
    const out = [];
    const walk = (node, level) => {
      out.push([node, level]);
      if (!node.open) return;
      const children = [...node.children.values()].sort((a, b) => {
        const x = a.name.toLowerCase();
        const y = b.name.toLowerCase();
        return x < y ? -1 : x > y ? 1 : 0;
      });
      for (const child of children) walk(child, level + 1);
    };
    walk(this.root, 1);
    return out;
  }

  draw(focus = false) {
    const list = document.createElement('ul');
    list.setAttribute('role', 'tree');
    list.setAttribute('aria-label', 'Folders');
    this.shown = this.visible();
    this.shown.forEach(([node, level], position) => {
      const item = document.createElement('li');
      item.setAttribute('role', 'treeitem');
      item.setAttribute('aria-level', String(level));
      item.setAttribute('aria-selected', String(node === this.chosen));
      if (node.children.size > 0) item.setAttribute('aria-expanded', String(node.open));
      item.tabIndex = node === this.current ? 0 : -1;
      item.dataset.position = position;
      item.style.paddingLeft = `${(level - 1) * 1.1 + 0.3}rem`;
      const mark = document.createElement('span');
      mark.className = 'twisty';
      mark.setAttribute('aria-hidden', 'true');
      mark.textContent = node.children.size === 0 ? '' : node.open ? '▾' : '▸';
      const label = document.createElement('span');
      label.className = 'folder-name';
      label.textContent = node.name;
      const count = document.createElement('span');
      count.className = 'count';
      count.textContent = `(${node.count.toLocaleString('en')})`;
      item.append(mark, label, count);
      list.append(item);
    });
    this.element.replaceChildren(list);
    if (focus) this.itemOf(this.current).focus();
  }

  itemOf(node) {
    const position = this.shown.findIndex(([shown]) => shown === node);
    return this.element.querySelector(`li[data-position="${position}"]`);
  }

  nodeOf(item) {
    return this.shown[Number(item.dataset.position)][0];
  }

  choose(node) {
    this.chosen = node;
    this.current = node;
    this.onChoose(node.path);
  }

  clicked(event) {
    const item = event.target.closest('li[role=treeitem]');
    if (!item) return;
    const node = this.nodeOf(item);
    if (node.children.size > 0 && (event.target.closest('.twisty') || node === this.chosen)) {
      node.open = !node.open;
    } else if (node.children.size > 0) {
      node.open = true;
    }
    this.choose(node);
    this.draw(true);
  }

  keyed(event) {
    const item = event.target.closest('li[role=treeitem]');
    if (!item) return;
    const node = this.nodeOf(item);
    const position = Number(item.dataset.position);
    const go = (target) => {
      if (!target) return;
      this.current = target;
      this.draw(true);
    };
    switch (event.key) {
      case 'ArrowDown': go(this.shown[position + 1] && this.shown[position + 1][0]); break;
      case 'ArrowUp': go(this.shown[position - 1] && this.shown[position - 1][0]); break;
      case 'Home': go(this.shown[0][0]); break;
      case 'End': go(this.shown[this.shown.length - 1][0]); break;
      case 'ArrowRight':
        if (node.children.size === 0) break;
        if (!node.open) {
          node.open = true;
          go(node);
        } else {
          go(this.shown[position + 1][0]);
        }
        break;
      case 'ArrowLeft':
        if (node.open && node.children.size > 0 && node !== this.root) {
          node.open = false;
          go(node);
        } else {
          go(node.parent);
        }
        break;
      case 'Enter':
      case ' ':
        this.choose(node);
        this.draw(true);
        break;
      default:
        return;
    }
    event.preventDefault();
  }
}
