// Whether the field kept the value `v` once the page's own handlers ran,
// comparing leniently where pages reformat values. A failed check says what
// the field holds instead, unless that may be a secret or a password.
async function (v, secret) {
  await new Promise((resolve) => setTimeout(resolve, 0));
  const el = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  let have;
  if (el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement) have = el.value;
  else if (el && el.isContentEditable) have = el.innerText.replace(/\n+$/, "");
  else return { ok: true };
  const t = el instanceof HTMLInputElement ? el.type : "";
  const moment = (s) => s.trim().replace(" ", "T").replace(/^(.*\d\d:\d\d):00(\.0+)?$/, "$1");
  const alnum = (s) => s.normalize("NFC").toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");
  let ok;
  if (["date", "time", "datetime-local", "month", "week"].includes(t)) ok = moment(have) === moment(v);
  else if (t === "color") ok = have.toLowerCase() === v.trim().toLowerCase();
  else if (t === "range") ok = Number(have) === Number(v);
  else if (v === "") ok = have.trim() === "";
  else if (alnum(v) === "") ok = have.includes(v);
  else ok = alnum(have).includes(alnum(v));
  if (ok) return { ok: true };
  const hidden = secret === true || t === "password";
  const formats = {
    date: "yyyy-mm-dd",
    time: "hh:mm or hh:mm:ss",
    "datetime-local": "yyyy-mm-ddThh:mm",
    month: "yyyy-mm",
    week: "yyyy-Www",
    color: "#rrggbb",
    range: "a number",
  };
  return {
    ok: false,
    hidden,
    have: hidden ? null : have.slice(0, 200),
    format: Object.prototype.hasOwnProperty.call(formats, t) ? formats[t] : null,
  };
}
