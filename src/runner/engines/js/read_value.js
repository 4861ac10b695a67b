// The value a user sees in a control, for expectValue: { kind: "checked",
// checked: true, false or "mixed" } for checkboxes, radios, switches and
// toggle buttons; { kind: "select", value, label } for a select element;
// { kind: "value", value } for everything else.
function () {
  /*SHARED text_shared.js*/
  let el = elementOf(this);
  if (!el) return { kind: "value", value: "" };
  if (el instanceof HTMLLabelElement && el.control) el = el.control;
  const role = (el.getAttribute("role") || "").trim().split(/\s+/)[0];
  const tri = (a) => (a === "mixed" ? "mixed" : a === "true");
  if (el instanceof HTMLInputElement && (el.type === "checkbox" || el.type === "radio") && !role)
    return { kind: "checked", checked: el.indeterminate ? "mixed" : el.checked };
  if (["checkbox", "radio", "switch", "menuitemcheckbox", "menuitemradio"].includes(role)) {
    if (el instanceof HTMLInputElement && !el.hasAttribute("aria-checked")) return { kind: "checked", checked: el.checked };
    return { kind: "checked", checked: tri(el.getAttribute("aria-checked")) };
  }
  if (el.hasAttribute("aria-pressed")) return { kind: "checked", checked: tri(el.getAttribute("aria-pressed")) };
  if (el instanceof HTMLSelectElement) {
    const opt = el.selectedOptions[0];
    const label = opt ? (opt.label || opt.text || "").replace(/\s+/g, " ").trim() : "";
    return { kind: "select", value: el.value, label };
  }
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)
    return { kind: "value", value: el.type === "password" ? "" : el.value };
  if (el.isContentEditable) return { kind: "value", value: (el.innerText || "").replace(/\n+$/, "") };
  if (el.hasAttribute("aria-valuetext")) return { kind: "value", value: el.getAttribute("aria-valuetext") };
  if (el.hasAttribute("aria-valuenow")) return { kind: "value", value: el.getAttribute("aria-valuenow") };
  return { kind: "value", value: cut(shownText(el), 65536) };
}
