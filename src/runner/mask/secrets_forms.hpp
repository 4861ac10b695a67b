#pragma once
// The forms in which a secret value can reach what a run writes: a page, the
// browser and the script engine escape, encode and rename texts before they
// come back to us, so masking the value as it was given is not enough.

#include <string>
#include <string_view>
#include <vector>

namespace mendrel {

// Every distinct form of `value` that a text may hold, the value itself
// first: escaped in a JSON or JavaScript string (with and without \uXXXX for
// non-ASCII characters, in either case of hex), in this system's quoted
// form, escaped for HTML text and attributes, percent-encoded under each
// encode set of the URL standard (C0 control, fragment, query, special
// query, path, userinfo, component, form with "+" and with "%20"), by
// encodeURI, by escape() and strictly by RFC 3986, each in upper- and
// lower-case hex, and with the characters a file name cannot hold replaced
// by "_" as browsers save downloads. Then as servers and page scripts write
// it: HTML numeric references (decimal and hexadecimal) for every character
// but ASCII letters and digits or for the non-ASCII ones only, JavaScript
// \xNN, \uNNNN and \u{N} escapes, CSS escapes; as the page-text readers
// collapse its white space; as a host name (ASCII lower case, IDNA); and as
// the browser rewrites it in a URL (tab and line feeds removed, "\" as "/")
// and then encodes it; and, for a value beyond ASCII, its bytes in each
// charset that holds it (secret_charset_bytes), each also as a Latin-1
// reader shows them (U+0080 for a windows-1252 euro sign's 0x80), as a
// windows-1252 reader does, and as the decoded views read the bytes its
// escapes decode to; and its own UTF-8 bytes as those two readers show
// them ("Ã©" for "é"). Empty for an empty value.
std::vector<std::string> secret_text_forms(std::string_view value);

// The value's bytes in Latin-1 (where it holds every character) and in each
// legacy charset of the web (charsets::web_encodings()) as the browser's
// encoder writes them, with "&#N;" for each character the charset lacks as
// a form in it sends the value; each distinct and none equal to the value's
// own UTF-8 bytes (so none for printable ASCII without "\" and "~"): the
// forms a body, a header, a MIME word or a form sent in that charset holds;
// then in HZ and ISO-2022-KR, which the browser reads as "replacement" but
// a server may send. In ISO-2022-JP, HZ and ISO-2022-KR also without the
// switch to ASCII and back it starts or ends in, as a longer text holds it,
// and in ISO-2022-JP as it stands after a "¥" (in JIS-Roman, which lacks
// "\" and "~").
std::vector<std::string> secret_charset_bytes(std::string_view value);

// Whether masking the value masks ordinary text too: a value shorter than
// four characters (not empty) matches them wherever they stand.
bool secret_is_short(std::string_view value);

// The value as a slug shows it: ASCII letters lower-cased, digits kept, every
// run of other bytes one "-", with no "-" at either end. Empty when nothing
// is left.
std::string secret_slug_form(std::string_view value);

// White space as JavaScript's \s knows it, which the page-text readers
// collapse to one space.
bool is_js_space(char32_t c);

}  // namespace mendrel
