// The visible texts of a native list's selected options.
function () {
  let el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (el instanceof HTMLLabelElement && el.control) el = el.control;
  return Array.from(el.selectedOptions).map((o) => (o.label || o.text || "").replace(/\s+/g, " ").trim());
}
