// Shared by every script that asks where the pointer lands; each of them
// carries its own copy, spliced in at its SHARED marker.

// The deepest element at the point, down through open shadow roots.
function hitAt(root, x, y) {
  let h = root.elementFromPoint(x, y);
  while (h && h.shadowRoot) {
    const d = h.shadowRoot.elementFromPoint(x, y);
    if (!d || d === h) break;
    h = d;
  }
  return h;
}

// Up one step through slots and shadow roots.
function parentOf(n) {
  if (n.assignedSlot) return n.assignedSlot;
  if (n.parentElement) return n.parentElement;
  return n.parentNode ? n.parentNode.host || null : null;
}

// Whether `n` is `a` or lies within it.
function within(a, n) {
  for (let c = n; c; c = parentOf(c)) if (c === a) return true;
  return false;
}

// An element as a short opening tag with its id and class.
function name(e) {
  if (!e) return 'nothing';
  let s = '<' + String(e.tagName || e.nodeName || '').toLowerCase();
  if (e.id) s += ' id="' + String(e.id).slice(0, 40) + '"';
  const c = typeof e.className === 'string' ? e.className.trim() : '';
  if (c) s += ' class="' + c.slice(0, 60) + '"';
  return s + '>';
}

// Whether a pointer that reached `h` reached `el`: itself, a part of it, a
// label of it, the control of the label `el`, or the host of the closed
// shadow root that holds it.
function takes(el, h) {
  if (!h) return false;
  if (within(el, h)) return true;
  const l = h.closest ? h.closest('label') : null;
  if (l && l.control === el) return true;
  if (el.localName === 'label' && el.control && within(el.control, h)) return true;
  return within(h, el) && !h.shadowRoot && el.getRootNode() instanceof ShadowRoot;
}
