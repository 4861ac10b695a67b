// The element an engine chose, judged by the visibility probe in the same
// task, so that one answer carries both: the element itself when the probe
// finds it visible, [element] when it finds it hidden, and {0: element}
// when the probe threw or answered something else, for the runner to probe
// it on its own.
function (found, probe) {
  if (found === null || found === undefined) return found;
  let seen;
  try {
    seen = probe.call(found);
  } catch (e) {
    seen = undefined;
  }
  if (seen === true) return found;
  return seen === false ? [found] : {0: found};
}
