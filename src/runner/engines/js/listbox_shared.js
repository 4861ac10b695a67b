// Shared by the scripts that read an ARIA list box; each of them carries its
// own copy, spliced in at its SHARED marker.

// White space runs as one blank, none at the ends.
function collapseSpace(s) {
  return String(s).replace(/\s+/g, " ").trim();
}

// The list box `el` is, else the one it controls or owns (the first id
// named), else the first one inside it; null when there is none.
function listBoxOf(el) {
  if (!el) return null;
  const role = (el.getAttribute("role") || "").trim().split(/\s+/)[0];
  if (role === "listbox") return el;
  const controls = (el.getAttribute("aria-controls") || "").trim();
  const ref = (controls || (el.getAttribute("aria-owns") || "").trim()).split(/\s+/)[0];
  const root = el.getRootNode();
  return (ref && root.getElementById ? root.getElementById(ref) : null) || el.querySelector("[role=listbox]");
}

// The options of a list box in document order; none without a box.
function optionsOf(box) {
  return box ? Array.from(box.querySelectorAll("[role=option]")) : [];
}

// An option's label: its aria-label, else its text.
function optionLabel(o) {
  return collapseSpace(o.getAttribute("aria-label") || o.textContent || "");
}
