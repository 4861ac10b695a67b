// What sort of list the element is: a native select, an ARIA listbox or an
// ARIA combobox; for anything else its tag and role.
function () {
  let el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (el instanceof HTMLLabelElement && el.control) el = el.control;
  if (!el) return { kind: null };
  const role = (el.getAttribute("role") || "").trim().split(/\s+/)[0];
  if (el instanceof HTMLSelectElement) return { kind: "select", multiple: el.multiple };
  if (role === "listbox") return { kind: "listbox", multiple: el.getAttribute("aria-multiselectable") === "true" };
  if (role === "combobox")
    return { kind: "combobox", multiple: false, expanded: el.getAttribute("aria-expanded") === "true" };
  return { kind: null, tag: el.tagName.toLowerCase(), role };
}
