// The option labelled `n` of the ARIA list box the element is, controls or
// owns: exactly, else ignoring case; null when there is none.
function (n) {
  const el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  const roleOf = (e) => (e.getAttribute("role") || "").trim().split(/\s+/)[0];
  let box = null;
  if (el) {
    if (roleOf(el) === "listbox") box = el;
    else {
      const controls = (el.getAttribute("aria-controls") || "").trim();
      const ref = (controls || (el.getAttribute("aria-owns") || "").trim()).split(/\s+/)[0];
      const root = el.getRootNode();
      box = (ref && root.getElementById ? root.getElementById(ref) : null) || el.querySelector("[role=listbox]");
    }
  }
  const norm = (s) => String(s).replace(/\s+/g, " ").trim();
  const label = (o) => norm(o.getAttribute("aria-label") || o.textContent || "");
  const options = box ? Array.from(box.querySelectorAll("[role=option]")) : [];
  const wanted = norm(n);
  return (
    options.find((o) => label(o) === wanted) ||
    options.find((o) => label(o).toLowerCase() === wanted.toLowerCase()) ||
    null
  );
}
