// The checked state of a checkbox, radio, switch or toggle button (through a
// label to its control): { kind, checked } with checked true, false or
// "mixed"; { kind: null, tag, role } for an element without one.
function () {
  let el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (el instanceof HTMLLabelElement && el.control) el = el.control;
  if (!el) return { kind: null };
  const role = (el.getAttribute("role") || "").trim().split(/\s+/)[0];
  const tri = (a) => (a === "mixed" ? "mixed" : a === "true");
  if (el instanceof HTMLInputElement && (el.type === "checkbox" || el.type === "radio") && !role)
    return { kind: el.type, checked: el.indeterminate ? "mixed" : el.checked };
  if (["checkbox", "radio", "switch", "menuitemcheckbox", "menuitemradio"].includes(role)) {
    if (el instanceof HTMLInputElement && !el.hasAttribute("aria-checked")) return { kind: role, checked: el.checked };
    return { kind: role, checked: tri(el.getAttribute("aria-checked")) };
  }
  if (el.hasAttribute("aria-pressed")) return { kind: "button", checked: tri(el.getAttribute("aria-pressed")) };
  return { kind: null, tag: el.tagName.toLowerCase(), role };
}
