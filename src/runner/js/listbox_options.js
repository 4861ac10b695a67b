// The options of the ARIA list box the element is, controls or owns (at most
// 200): each option's label and whether it is selected or marked at all.
function () {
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
  const label = (o) => (o.getAttribute("aria-label") || o.textContent || "").replace(/\s+/g, " ").trim();
  const options = box ? Array.from(box.querySelectorAll("[role=option]")).slice(0, 200) : [];
  return options.map((o) => ({
    name: label(o),
    selected: o.getAttribute("aria-selected") === "true",
    marked: o.hasAttribute("aria-selected"),
  }));
}
