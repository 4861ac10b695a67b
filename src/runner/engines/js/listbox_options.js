// The options of the ARIA list box the element is, controls or owns (at most
// 200): each option's label and whether it is selected or marked at all.
function () {
  /*SHARED listbox_shared.js*/
  const el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  return optionsOf(listBoxOf(el))
    .slice(0, 200)
    .map((o) => ({
      name: optionLabel(o),
      selected: o.getAttribute("aria-selected") === "true",
      marked: o.hasAttribute("aria-selected"),
    }));
}
