// Tells a text field's listeners that typing ended.
function () {
  const el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)
    el.dispatchEvent(new Event("change", { bubbles: true }));
}
